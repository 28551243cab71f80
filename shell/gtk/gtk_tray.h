#pragma once
// A tray icon spoken on the session bus by the program itself: the StatusNotifierItem, its
// com.canonical.dbusmenu menu, and the registration with the desktop's watcher. Main thread.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "dbus_menu.h"
#include "gobject_ptr.h"
#include "shell/backend.h"
#include "status_notifier_item.h"
#include "watcher_registration.h"

namespace quintell::shell::gtk {

class GtkTray {
 public:
  // `app_identifier` and the tray's id make the item's stable id. Without a session bus the
  // tray exists but no host can show it.
  static Result<std::unique_ptr<GtkTray>> make(const TraySettings& settings, const std::string& app_identifier,
                                               std::function<void(const std::string&)> on_item);

  Result<void> set_menu(const Menu& menu);

 private:
  GtkTray() = default;

  // Declared in this order so that the registration goes first, then the objects it names.
  GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<DbusMenu> menu_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<WatcherRegistration> registration_;
};

}  // namespace quintell::shell::gtk
