/*
 * Builds a tray icon on the session bus. The menu object is made first, then the status notifier
 * item that names the menu's path, and last the registration with the watcher. The backend keeps
 * trays by id, rejects a repeated id and forwards menu changes to the tray. Without a bus the tray
 * is kept empty and menu changes are dropped.
 */
#include "gtk_tray.h"

#include <fmt/format.h>

#include "gtk_backend.h"
#include "quintell/log.h"

namespace quintell::shell::gtk {

Result<std::unique_ptr<GtkTray>> GtkTray::make(const TraySettings& settings, const std::string& app_identifier,
                                               std::function<void(const std::string&)> on_item) {
  std::unique_ptr<GtkTray> tray(new GtkTray());
  GError* error = nullptr;
  tray->bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!tray->bus_) {
    GErrorPtr owned(error);
    log::warn("quintell_desktop::tray", "tray: no session bus, so no tray host can show the icon: {}",
              error ? error->message : "unknown error");
    return tray;
  }
  // Escaping turns any id into a valid path element; id "main" gives "/StatusNotifierItem/main"
  // with its menu at "/StatusNotifierItem/main/menu".
  GString escaped(g_dbus_escape_object_path(settings.id.c_str()));
  const std::string item_path = fmt::format("/StatusNotifierItem/{}", escaped.get());
  const std::string menu_path = item_path + "/menu";

  auto menu = DbusMenu::make(tray->bus_.get(), menu_path, std::move(on_item));
  if (!menu) return std::unexpected(menu.error());
  tray->menu_ = std::move(*menu);
  // The menu holds its items before the item that names it is made.
  tray->menu_->set(settings.menu);

  auto item = StatusNotifierItem::make(tray->bus_.get(), item_path,
                                       ItemLook{.id = fmt::format("{}.{}", app_identifier, settings.id),
                                                .title = settings.tooltip,
                                                .tooltip = settings.tooltip,
                                                .icon = settings.icon,
                                                .menu_on_activate = settings.menu_on_left_click,
                                                .menu_path = menu_path});
  if (!item) return std::unexpected(item.error());
  tray->item_ = std::move(*item);
  tray->registration_ = std::make_unique<WatcherRegistration>(tray->bus_.get(), item_path);
  return tray;
}

Result<void> GtkTray::set_menu(const Menu& menu) {
  // Null when the tray was made without a bus; the change is then dropped and still reported as
  // success.
  if (menu_) menu_->set(menu);
  return {};
}

// ---- The backend's tray operations

Result<void> GtkBackend::create_tray(const TraySettings& settings, std::function<void(const std::string&)> on_item) {
  // Checked before any bus work, so a duplicate id changes nothing.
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
  // The bus is looked up on every call; with no session bus the answer is false.
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return bus && watcher_has_host(bus.get());
}

}  // namespace quintell::shell::gtk
