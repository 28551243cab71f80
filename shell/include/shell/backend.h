#pragma once
// What a platform backend does for the shell, and what it reports back to it. The shell calls
// a backend's platform operations on the main thread only; from other threads it goes through
// `post`, `on_main` and `wait_on_main`, the one way onto the main thread. Only backends and
// their tests include this header; the application sees `app.h`.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace quintell::shell {

// Pages the application serves itself from its embedded assets live under this URI scheme,
// e.g. "quintell://localhost/index.html"; they are the local pages of the access list.
inline constexpr std::string_view local_scheme = "quintell";

// Pages of `local_scheme` are local, everything else is judged by its address.
config::PageOrigin page_origin(std::string_view page_url);

// Whether a window showing `from` (empty: nothing yet) may go to `to`. Local pages get every
// command, so only the application opens them (`by_application`), or a local page itself.
bool navigation_allowed(std::string_view to, std::string_view from, bool by_application);

// A command call of a page as the bridge received it, before anything was judged.
struct PageCall {
  std::string window;    // label of the calling window (its web view has the same label)
  std::string page_url;  // the web view's top-level address at the moment of the call
  std::string command;
  std::string args;  // the arguments as the page sent them: JSON text, not yet parsed
  // Any thread, called exactly once by the shell: true with the result as JSON text, or false
  // with the error text.
  std::function<void(bool ok, std::string text)> answer;
};

// What a backend reports; each on the main thread.
struct BackendEvents {
  std::function<void(PageCall)> page_call;
  std::function<void(const std::string& label, WindowEvent&)> window_event;
  std::function<void(std::vector<std::string> args, std::string working_dir)> second_instance;
  // The first termination signal (SIGTERM, SIGINT, SIGHUP); later ones end the process.
  std::function<void()> termination_signal;
};

enum class WindowAction { show, hide, unminimize, focus, minimize };

// A parsed accelerator text such as "CmdOrCtrl+Q".
struct Accelerator {
  bool primary = false;  // Ctrl here, Cmd on macOS
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // "Q", "F5", "Space", ...
  bool operator==(const Accelerator&) const = default;
};
Result<Accelerator> parse_accelerator(std::string_view text);

class Backend {
 public:
  Backend();
  virtual ~Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Called once when the application is built, before anything else, with the application's
  // configuration (its local pages, its icon).
  virtual void attach(BackendEvents events, const config::Context& context) = 0;

  // ---- The event loop
  // Runs the loop on the calling thread, which becomes the main thread; calls `started` once
  // the loop runs and returns the code given to `quit`.
  virtual int run(std::function<void()> started) = 0;
  virtual void quit(int code) = 0;  // main thread
  // Any thread: queues `job` for the main loop; false once the loop takes no more work.
  virtual bool post(std::function<void()> job) = 0;
  virtual bool on_main_thread() const = 0;
  // Flushes the C streams and ends the process with `code` at once (an exit request that can no
  // longer reach the loop, a second instance).
  virtual void end_process(int code) = 0;

  // ---- At build time, on the thread that builds
  // True when this process is the only instance of `id`; otherwise its arguments and working
  // directory went to the running instance.
  virtual Result<bool> claim_single_instance(const std::string& id) = 0;

  // ---- Main thread
  virtual Result<void> build_window(const WindowSettings& settings) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<void> window_action(std::string_view label, WindowAction action) = 0;
  virtual bool window_visible(std::string_view label) const = 0;
  // To every window, or to the window `label`; `payload` is JSON text.
  virtual void emit(const std::optional<std::string>& label, std::string_view event, const std::string& payload) = 0;
  // `on_item` gets the chosen item's id, on the main thread.
  virtual Result<void> create_tray(const TraySettings& settings, std::function<void(const std::string&)> on_item) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  virtual Result<void> set_tray_menu(std::string_view id, const Menu& menu) = 0;
  // `on_answer` runs once, on the main thread: true only for the confirming button.
  virtual void show_message(const MessageDialog& dialog, std::function<void(bool)> on_answer) = 0;
  // Only http, https, mailto and tel addresses reach it.
  virtual Result<void> open_url(const std::string& url) = 0;
  // Lets go of every window and tray (and the callbacks they hold) once the loop has ended.
  virtual void release_all() = 0;

  // ---- Any thread
  virtual bool tray_host_present() = 0;
  // The application's configuration directory for the identifier `id`.
  virtual Result<std::filesystem::path> config_dir(std::string_view id) = 0;

  // Any thread: runs `job` on the main thread and waits for it (directly when already there).
  // None when the loop can no longer run it.
  template <class F>
  auto on_main(F job) -> std::optional<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    if (on_main_thread()) return job();
    return wait_on_main<T>([job = std::move(job)](std::function<void(T)> done) mutable { done(job()); });
  }

  // Any thread but the main one: runs `start` on the main thread and waits until it has called
  // `done` (later, from any thread). None when the loop ended first: no wait outlives the loop.
  template <class T>
  std::optional<T> wait_on_main(std::function<void(std::function<void(T)> done)> start) {
    auto slot = std::make_shared<Slot<T>>();
    auto gate = gate_;
    auto done = [slot, gate](T value) {
      {
        std::lock_guard lock(gate->mutex);
        if (!slot->value) slot->value.emplace(std::move(value));
      }
      gate->cv.notify_all();
    };
    // Once closed the main thread runs no more of these: a job may refer to its waiter's stack.
    auto job = [start = std::move(start), done, gate]() mutable {
      {
        std::lock_guard lock(gate->mutex);
        if (gate->closed) return;
      }
      start(done);
    };
    if (!post(std::move(job))) return std::nullopt;
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return slot->value || gate->closed; });
    return std::move(slot->value);
  }

  // Main thread, when the loop is about to end: wakes every waiter empty-handed, and later
  // waits fail at once.
  void close_main_calls();
  bool main_calls_closed() const;

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
  };
  template <class T>
  struct Slot {
    std::optional<T> value;
  };
  std::shared_ptr<Gate> gate_;
};

// Runs the application's event loop on the calling thread and returns the exit code instead of
// ending the process (for backends whose tests run the loop; `run` uses it). A setup error
// comes back as the error "Failed to setup app: error encountered during setup hook: ...".
Result<int> run_loop(App app, RunEventHook on_run_event);

}  // namespace quintell::shell
