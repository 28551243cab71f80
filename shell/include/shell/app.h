#pragma once
// The desktop shell: windows showing web pages, the page bridge with its permissions check,
// events to pages, managed state, the tray, native message dialogs, the URL opener, the single
// instance guard and the exit path. The application talks only to `App` and `Builder`; a
// backend does the platform work (GTK 3 + WebKitGTK for the real program, an in-process one
// for tests).
//
// Threads: the thread that calls `App::run` is the main thread. Unless a function says "any
// thread", call it on the main thread. Functions usable from any thread that must touch the
// platform post their work to the main loop and wait for it; they never wait once the loop
// has ended.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "desktop_config/context.h"
#include "desktop_config/window_icon.h"
#include "quintell/error.h"
#include "quintell/runtime.h"

namespace quintell::shell {

using Json = nlohmann::ordered_json;

class App;
class Backend;

// ---------------------------------------------------------------------------------------------
// Commands from the page

// One call of a page command. Copies refer to the same call. The first answer wins and later
// ones are ignored; a call whose last copy goes without an answer is rejected, so the page's
// promise always settles exactly once. Answering is safe from any thread.
class Invocation {
 public:
  const std::string& command() const;
  const Json& args() const;           // the call's arguments: always a JSON object
  const std::string& window() const;  // label of the calling window
  void resolve(Json result) const;
  void reject(std::string error) const;
  bool answered() const;

  struct State;
  explicit Invocation(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

// The shell's own rejections.
Error invalid_argument(std::string_view command, std::string_view key, std::string_view reason);
Error command_not_found(std::string_view command);

// Reads `key` of the call's arguments as T (std::string, bool, Json, ...): missing or of the
// wrong JSON type gives `invalid_argument` naming the command and the key.
template <class T>
Result<T> argument(const Invocation& call, std::string_view key);

// Returns whether it handled the call; an unhandled call is rejected with `command_not_found`.
using CommandHandler = std::function<bool(const App&, Invocation)>;

// ---------------------------------------------------------------------------------------------
// Windows

// A key combination that acts while its window has the focus, before the page sees the keys.
struct WindowShortcut {
  std::string accelerator{};  // "CmdOrCtrl+Q"
  std::function<void()> on_press{};  // on the main thread
};

struct WindowSettings {
  std::string label{};
  std::string url{};  // an external address
  std::string title{};
  double width = 800, height = 600;          // inner size, logical pixels
  double min_width = 0, min_height = 0;      // minimum inner size
  std::optional<std::string> user_agent{};
  // A page's request to open a new window (window.open, a link meant for a new window): given
  // the address; the shell always denies the in-app window.
  std::function<void(const std::string& url)> on_new_window{};
  std::vector<WindowShortcut> shortcuts{};  // an accelerator that does not parse fails the build
};

// A handle to a window by label; cheap to copy. Operations fail once the window is gone.
class Window {
 public:
  const std::string& label() const;
  Result<void> show() const;
  Result<void> hide() const;
  Result<void> unminimize() const;
  Result<void> set_focus() const;
  Result<void> minimize() const;
  bool visible() const;

  Window(std::string label, std::weak_ptr<Backend> backend);

 private:
  std::string label_;
  std::weak_ptr<Backend> backend_;
};

struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  // Holds a close request back: the window stays open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// ---------------------------------------------------------------------------------------------
// Run events and exit

struct RunEvent {
  enum class Kind { ready, exit_requested, exit };
  Kind kind = Kind::ready;
  std::optional<int> code{};  // exit_requested: the code asked for
  // exit_requested: raised by a termination signal (SIGTERM, SIGINT, SIGHUP), when nobody may
  // be there to answer a question. A second signal meanwhile ends the process at once.
  bool from_signal = false;
  // Holds an exit request back: the event loop goes on.
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};

// ---------------------------------------------------------------------------------------------
// Tray

struct MenuEntry {
  enum class Kind { item, check, submenu, separator };
  Kind kind = Kind::item;
  std::string id{};
  std::string text{};
  bool enabled = true;
  bool checked = false;                    // check items
  std::optional<std::string> accelerator{};  // "CmdOrCtrl+Q"
  std::vector<MenuEntry> children{};         // submenus
  bool operator==(const MenuEntry&) const = default;
};

// A menu as a value; the tray turns it into the platform's menu when it is set.
class Menu {
 public:
  Result<void> append(MenuEntry entry);
  const std::vector<MenuEntry>& entries() const { return entries_; }
  bool operator==(const Menu&) const = default;

 private:
  std::vector<MenuEntry> entries_;
};

struct TraySettings {
  std::string id{};
  std::string tooltip{};
  Menu menu{};
  std::optional<config::RgbaImage> icon{};
  bool menu_on_left_click = true;
  bool menu_on_right_click = true;
  // Called on the main thread with the chosen item's id.
  std::function<void(const App&, const std::string& item_id)> on_menu_event{};
};

class Tray {
 public:
  const std::string& id() const;
  // Any thread: done on the main thread and finished before it returns.
  Result<void> set_menu(Menu menu) const;

  Tray(std::string id, std::weak_ptr<Backend> backend);

 private:
  std::string id_;
  std::weak_ptr<Backend> backend_;
};

// ---------------------------------------------------------------------------------------------
// Native message dialogs

struct MessageDialog {
  enum class Kind { info, warning };
  Kind kind = Kind::info;
  std::string title{};
  std::string message{};
  // None: one standard OK button. Otherwise the confirming label, then the cancelling one.
  std::optional<std::pair<std::string, std::string>> buttons{};
  // The label of the window the dialog belongs to and stays above; none: no window.
  std::optional<std::string> parent{};
};

// ---------------------------------------------------------------------------------------------
// The application handle: cheap to copy, shares one application.

class App {
 public:
  // Managed state, looked up by type; a missing type is a broken invariant (it aborts).
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_of(typeid(T)));
  }

  const config::Context& context() const;
  const Version& package_version() const;

  Result<Window> build_window(WindowSettings settings) const;
  std::optional<Window> window(std::string_view label) const;

  // Any thread. Sends to every window and listener / to the window with that label.
  Result<void> emit(std::string_view event, const Json& payload) const;
  Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) const;

  Result<Tray> create_tray(TraySettings settings) const;
  std::optional<Tray> tray(std::string_view id) const;  // any thread
  // Any thread: whether a tray host shows tray icons right now.
  bool tray_host_present() const;

  // Non-blocking; `on_answer` runs on a thread of its own, true only for the confirming button.
  void show_message(MessageDialog dialog, std::function<void(bool)> on_answer) const;
  // Any thread but the main one: blocks until the user answers.
  bool blocking_message(MessageDialog dialog) const;

  // Any thread. Hands http, https, mailto and tel addresses to the system's default handler.
  Result<void> open_url(std::string_view url) const;

  // The application's configuration directory.
  Result<std::filesystem::path> config_dir() const;

  // Any thread: posts an exit request with `code` to the event loop; when the loop can no
  // longer be reached, ends the process with `code` at once.
  void request_exit(int code) const;

  Executor executor() const;
  TaskHandle spawn(Task<void> task) const;
  Runtime& runtime() const;  // block_on from the main thread

  struct Inner;
  explicit App(std::shared_ptr<Inner> inner);

 private:
  friend struct AppAccess;
  std::shared_ptr<void> state_of(std::type_index type) const;
  std::shared_ptr<Inner> inner_;
};

// ---------------------------------------------------------------------------------------------
// Building and running

using SetupHook = std::function<Result<void>(const App&)>;
using WindowEventHook = std::function<void(const App&, const Window&, WindowEvent&)>;
using RunEventHook = std::function<void(const App&, RunEvent&)>;
using SecondInstanceHook =
    std::function<void(const App&, std::vector<std::string> args, std::string working_dir)>;

class Builder {
 public:
  Builder();  // default settings

  // The runtime the application's tasks will run on: it exists from the builder on, so that
  // what start-up makes before the application (the camera) can run there too.
  Executor executor() const;

  // The single-instance guard, keyed by the configuration's identifier: a second process hands
  // its arguments and working directory to the running one and exits with code 0.
  Builder& single_instance(SecondInstanceHook hook);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    return manage_as(typeid(T), std::move(value));
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_window_event(WindowEventHook hook);
  Builder& setup(SetupHook hook);

  // Fails with the backend's error (for example no display).
  Result<App> build(config::Context context, std::shared_ptr<Backend> backend) &&;

 private:
  Builder& manage_as(std::type_index type, std::shared_ptr<void> value);
  struct Settings;
  std::shared_ptr<Settings> settings_;
};

// Runs the event loop on the calling thread, which becomes the main thread: calls the setup
// hook once (an error stops the program with "Failed to setup app: error encountered during
// setup hook: " and the text), then delivers run events. Ends the process when the loop ends.
[[noreturn]] void run(App app, RunEventHook on_run_event);

// The GTK 3 + WebKitGTK backend.
Result<std::shared_ptr<Backend>> make_gtk_backend(int& argc, char**& argv);

}  // namespace quintell::shell
