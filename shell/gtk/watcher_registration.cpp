#include "watcher_registration.h"

#include "gvariant_ptr.h"
#include "quintell/log.h"

namespace quintell::shell::gtk {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr int host_query_timeout_ms = 2000;

void registered(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
  if (error) {
    GErrorPtr owned(error);
    log::warn("quintell_desktop::tray", "tray: the tray host refused the icon: {}", error->message);
  }
}

}  // namespace

WatcherRegistration::WatcherRegistration(GDBusConnection* bus, std::string item_path) : item_path_(std::move(item_path)) {
  // On the connection the item is exported on, which exists by now: the watcher can never be
  // seen before the bus that the registration goes out on.
  watch_ = g_bus_watch_name_on_connection(bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, nullptr, this, nullptr);
}

WatcherRegistration::~WatcherRegistration() {
  if (watch_) g_bus_unwatch_name(watch_);
}

// Called once for each new owner of the watcher's name, the first one included.
void WatcherRegistration::appeared(GDBusConnection* bus, const char*, const char* owner, gpointer data) {
  auto* self = static_cast<WatcherRegistration*>(data);
  // To that owner itself, so that the registration cannot reach a later watcher by mistake;
  // the path tells the watcher that the item is ours (the sender) at that path.
  g_dbus_connection_call(bus, owner, watcher_path, watcher_interface, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", self->item_path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         nullptr, registered, nullptr);
}

bool watcher_has_host(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, host_query_timeout_ms, nullptr, &error));
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
  GVariantPtr inner(g_variant_get_variant(value.get()));
  return g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner.get());
}

}  // namespace quintell::shell::gtk
