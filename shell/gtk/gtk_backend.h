#pragma once
// The GTK 3 + WebKitGTK backend. Everything here runs on the main thread except `post`,
// `tray_host_present`, `config_dir` and `end_process`.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <thread>

#include "gobject_ptr.h"
#include "shell/backend.h"

namespace quintell::shell::gtk {

class GtkBackend;

// One window: its GTK window, its web view and what the application gave for it.
struct GtkWin {
  GtkBackend* backend;
  std::string label;
  GtkWidget* window;  // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view;
  WebKitUserContentManager* content;
  std::function<void(const std::string&)> on_new_window;
  bool minimized = false;
  bool application_load = false;  // the application asked for a load that is not decided yet
};

class GtkTray;

class GtkBackend : public Backend {
 public:
  GtkBackend(int argc, char** argv);
  ~GtkBackend() override;

  void attach(BackendEvents events, const config::Context& context) override;
  int run(std::function<void()> started) override;
  void quit(int code) override;
  bool post(std::function<void()> job) override;
  bool on_main_thread() const override;
  [[noreturn]] void end_process(int code) override;
  Result<bool> claim_single_instance(const std::string& id) override;
  Result<void> build_window(const WindowSettings& settings) override;
  bool has_window(std::string_view label) const override;
  Result<void> window_action(std::string_view label, WindowAction action) override;
  bool window_visible(std::string_view label) const override;
  void emit(const std::optional<std::string>& label, std::string_view event, const std::string& payload) override;
  Result<void> create_tray(const TraySettings& settings, std::function<void(const std::string&)> on_item) override;
  bool has_tray(std::string_view id) const override;
  Result<void> set_tray_menu(std::string_view id, const Menu& menu) override;
  void show_message(const MessageDialog& dialog, std::function<void(bool)> on_answer) override;
  Result<void> open_url(const std::string& url) override;
  void release_all() override;
  bool tray_host_present() override;
  Result<std::filesystem::path> config_dir(std::string_view id) override;

  // The web view of a window, for the backend's own tests and benchmark; null when none.
  WebKitWebView* web_view(std::string_view label) const;

  // For the window code.
  const BackendEvents& events() const { return events_; }
  void forget_window(GtkWin* win);
  const config::EmbeddedAssets& assets() const { return *assets_; }

 private:
  GtkApplication* application(const char* id, GApplicationFlags flags);
  static gint on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);
  Result<bool> claim_without_bus(const std::string& id);

  int argc_;
  char** argv_;
  std::thread::id main_thread_;
  BackendEvents events_;
  std::optional<config::EmbeddedAssets> assets_;
  std::optional<config::RgbaImage> icon_;
  std::string identifier_;
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::function<void()> started_;
  bool running_ = false;
  std::optional<int> quit_code_;
  std::mutex post_mutex_;
  bool accepting_ = true;
  std::map<std::string, std::unique_ptr<GtkWin>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<GtkTray>, std::less<>> trays_;
  int instance_lock_ = -1;  // the no-bus guard's lock file, held for the process's life
  GObjectPtr<GSocketService> instance_service_;

  friend struct Windows;
};

// A GdkPixbuf of an RGBA image (none for an empty one).
GdkPixbuf* pixbuf_of(const config::RgbaImage& image);

}  // namespace quintell::shell::gtk
