#pragma once
// The tray icon's registration with the desktop's org.kde.StatusNotifierWatcher: once with each
// watcher that appears on the bus (a panel that starts, or starts again), never more. Main thread.
#include <gio/gio.h>

#include <string>

#include "gobject_ptr.h"

namespace quintell::shell::gtk {

class WatcherRegistration {
 public:
  // Watches for the watcher on `bus`, the connection `item_path` is exported on.
  WatcherRegistration(GDBusConnection* bus, std::string item_path);
  ~WatcherRegistration();
  WatcherRegistration(const WatcherRegistration&) = delete;
  WatcherRegistration& operator=(const WatcherRegistration&) = delete;

 private:
  static void appeared(GDBusConnection* bus, const char* name, const char* owner, gpointer self);

  std::string item_path_;
  guint watch_ = 0;
};

// Whether the watcher on `bus` reports a registered tray host, which shows the icons. Any thread;
// false when there is no watcher or it does not answer in time.
bool watcher_has_host(GDBusConnection* bus);

}  // namespace quintell::shell::gtk
