#include "gtk_tray.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>

#include "gtk_backend.h"

namespace quintell::shell::gtk {
namespace {

constexpr const char* item_id_key = "quintell-item-id";

guint keyval_of(const std::string& key) {
  if (key.size() == 1) return gdk_unicode_to_keyval(g_ascii_tolower(key[0]));
  static constexpr std::pair<std::string_view, const char*> names[] = {
      {"space", "space"},   {"tab", "Tab"},       {"enter", "Return"},      {"return", "Return"},      {"escape", "Escape"},
      {"esc", "Escape"},    {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"},     {"home", "Home"},
      {"end", "End"},       {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"up", "Up"},             {"down", "Down"},
      {"left", "Left"},     {"right", "Right"},   {"plus", "plus"},         {"minus", "minus"}};
  std::string lower(key);
  for (auto& c : lower) c = g_ascii_tolower(c);
  for (auto [name, keyval] : names)
    if (lower == name) return gdk_keyval_from_name(keyval);
  lower[0] = 'F';
  return gdk_keyval_from_name(lower.c_str());
}

// The indicator shows an image file; the icon is written where the user's runtime files go.
std::optional<std::string> write_icon(const config::RgbaImage& image, const std::string& name) {
  GdkPixbuf* pixbuf = pixbuf_of(image);
  if (!pixbuf) return std::nullopt;
  auto dir = std::filesystem::path(g_get_user_runtime_dir()) / name;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto path = (dir / "tray-icon.png").string();
  bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return std::nullopt;
  return path;
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::make(const TraySettings& settings, const std::string& app_identifier,
                                               std::function<void(const std::string&)> on_item) {
  std::unique_ptr<GtkTray> tray(new GtkTray());
  tray->on_item_ = std::move(on_item);
  tray->accelerators_ = gtk_accel_group_new();
  // The item's bus path is made of its id, which must be a plain word.
  std::string indicator_id = app_identifier + "_" + settings.id;
  for (auto& c : indicator_id)
    if (!g_ascii_isalnum(c)) c = '_';
  std::optional<std::string> icon;
  if (settings.icon) icon = write_icon(*settings.icon, indicator_id);
  tray->indicator_ = app_indicator_new(indicator_id.c_str(), icon ? icon->c_str() : "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator_) return fail("could not create the tray icon");
  // The indicator has no tooltip of its own; hosts show its title there.
  app_indicator_set_title(tray->indicator_, settings.tooltip.c_str());
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  if (auto ok = tray->set_menu(settings.menu); !ok) return std::unexpected(ok.error());
  return tray;
}

GtkTray::~GtkTray() {
  if (menu_) {
    g_signal_handlers_disconnect_by_data(menu_, this);
    gtk_widget_destroy(menu_);
  }
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (accelerators_) g_object_unref(accelerators_);
}

void GtkTray::on_activate(GtkMenuItem* item, gpointer self) {
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_id_key));
  auto* tray = static_cast<GtkTray*>(self);
  if (id && tray->on_item_) tray->on_item_(id);
}

GtkWidget* GtkTray::build(const std::vector<MenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators_);
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::separator: item = gtk_separator_menu_item_new(); break;
      case MenuEntry::Kind::item: item = gtk_menu_item_new_with_label(entry.text.c_str()); break;
      case MenuEntry::Kind::check:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        // Before the handler is connected: setting the state activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case MenuEntry::Kind::submenu:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build(entry.children));
        break;
    }
    if (entry.kind != MenuEntry::Kind::separator) {
      gtk_widget_set_sensitive(item, entry.enabled);
      g_object_set_data_full(G_OBJECT(item), item_id_key, g_strdup(entry.id.c_str()), g_free);
      if (entry.kind != MenuEntry::Kind::submenu) g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
    }
    if (entry.accelerator) {
      if (auto accelerator = parse_accelerator(*entry.accelerator)) {
        auto mods = GdkModifierType((accelerator->primary ? GDK_CONTROL_MASK : 0) | (accelerator->shift ? GDK_SHIFT_MASK : 0) |
                                    (accelerator->alt ? GDK_MOD1_MASK : 0) | (accelerator->super ? GDK_SUPER_MASK : 0));
        gtk_widget_add_accelerator(item, "activate", accelerators_, keyval_of(accelerator->key), mods, GTK_ACCEL_VISIBLE);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

Result<void> GtkTray::set_menu(const Menu& menu) {
  GtkWidget* built = build(menu.entries());
  gtk_widget_show_all(built);
  // Keep our own reference: the indicator lets go of the old menu when it takes the new one.
  g_object_ref_sink(built);
  app_indicator_set_menu(indicator_, GTK_MENU(built));
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = built;
  return {};
}

// ---- The backend's tray operations

Result<void> GtkBackend::create_tray(const TraySettings& settings, std::function<void(const std::string&)> on_item) {
  if (trays_.contains(settings.id)) return fail(fmt::format("a tray with id {} already exists", settings.id));
  auto tray = GtkTray::make(settings, identifier_, std::move(on_item));
  if (!tray) return std::unexpected(tray.error());
  trays_.emplace(settings.id, std::move(*tray));
  return {};
}

bool GtkBackend::has_tray(std::string_view id) const { return trays_.contains(id); }

Result<void> GtkBackend::set_tray_menu(std::string_view id, const Menu& menu) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return fail(fmt::format("no tray with id {}", id));
  return it->second->set_menu(menu);
}

bool GtkBackend::tray_host_present() {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace quintell::shell::gtk

// ---- The indicator's race on the session bus

// libayatana-appindicator (0.5.92) starts two lookups of the session bus when an indicator is
// made: its own, which sets the bus it keeps, and a watch of the tray host's name. When the
// watch sees the host first (a busy program: its bus lookup waits on GIO's worker threads), it
// builds its proxy for the host on the bus it has not got yet, NULL; GIO refuses that, and the
// icon is never registered with the host. The library only ever means the session bus there, so
// that proxy is made on it. Our definition comes before GIO's for every library of the program.
extern "C" void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags, GDBusInterfaceInfo* info,
                                 const gchar* name, const gchar* object_path, const gchar* interface_name,
                                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  using Function = decltype(&g_dbus_proxy_new);
  static const auto gio = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "g_dbus_proxy_new"));
  quintell::shell::gtk::GObjectPtr<GDBusConnection> session;
  if (!connection) {
    session.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    connection = session.get();  // the proxy holds its own reference
  }
  gio(connection, flags, info, name, object_path, interface_name, cancellable, callback, user_data);
}
