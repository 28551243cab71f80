#pragma once
// A tray icon on libayatana-appindicator3 (a StatusNotifierItem whose menu is exported over
// D-Bus as com.canonical.dbusmenu).
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

#include "shell/backend.h"

typedef struct _AppIndicator AppIndicator;

namespace quintell::shell::gtk {

class GtkTray {
 public:
  // `app_identifier` and the tray's id name the indicator and the folder its icon file is
  // written to, since the indicator takes a file.
  static Result<std::unique_ptr<GtkTray>> make(const TraySettings& settings, const std::string& app_identifier,
                                               std::function<void(const std::string&)> on_item);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  Result<void> set_menu(const Menu& menu);

 private:
  GtkTray() = default;
  static void on_activate(GtkMenuItem* item, gpointer self);
  GtkWidget* build(const std::vector<MenuEntry>& entries);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  std::function<void(const std::string&)> on_item_;
};

}  // namespace quintell::shell::gtk
