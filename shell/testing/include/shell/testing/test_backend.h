#pragma once
// An in-process backend for tests: a main thread of its own, windows, trays and dialogs as
// records, and page calls made by the test through the same check and dispatch as a page's.
#include <chrono>
#include <atomic>
#include <deque>
#include <thread>

#include "shell/backend.h"

namespace quintell::shell::testing {

struct BuiltWindow {
  WindowSettings settings;
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  std::vector<WindowAction> actions{};  // in the order asked for
};

struct EmittedEvent {
  std::optional<std::string> target;  // none: every window
  std::string event;
  Json payload;
  bool operator==(const EmittedEvent&) const = default;
};

struct BuiltTray {
  std::string id;
  std::string tooltip;
  std::optional<config::RgbaImage> icon;
  bool menu_on_left_click = false;
  bool menu_on_right_click = false;
  std::vector<Menu> menus;  // the menu at creation, then every replacement
};

struct ShownDialog {
  MessageDialog dialog;
  std::optional<bool> answer;  // set once the test answered
};

struct ExitRequest {
  std::optional<int> code;
  bool prevented = false;
  bool from_signal = false;
};

// What the page got back.
struct PageAnswer {
  bool ok = false;
  std::string text;  // the result's JSON text, or the error text
  Json value() const { return Json::parse(text); }
};

struct TestBackendOptions {
  std::filesystem::path config_home{};  // empty: from the environment
  bool tray_host_present = true;
  bool another_instance_running = false;
};

class TestBackend : public Backend {
 public:
  static std::shared_ptr<TestBackend> make(TestBackendOptions options = {});
  explicit TestBackend(TestBackendOptions options);
  ~TestBackend() override;

  // Runs the shell's loop for `app` on a thread of its own, the main thread. Returns once the
  // ready event was delivered, or with the setup error (the loop has then ended).
  Result<void> start(App app, RunEventHook on_run_event = {});
  // The loop's exit code once it has ended; none when it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Ends the loop without run events (as a killed process would) and waits for it.
  void stop();

  // A page call from the window `label` showing `page_url`; waits for the answer.
  PageAnswer call(std::string label, std::string page_url, std::string command, const Json& args = Json::object());
  PageAnswer call_text(std::string label, std::string page_url, std::string command, std::string args_text);

  // Runs `job` on the main thread and waits for it.
  void run_on_main(std::function<void()> job);

  // What a user or the system does:
  // Closes the window as its close button would; true when the close was held back.
  bool close_window(const std::string& label);
  void choose_tray_item(const std::string& tray_id, const std::string& item_id);
  void launch_second_instance(std::vector<std::string> args, std::string working_dir);
  // The page asks for a new window (window.open, a link meant for a new window).
  void request_new_window(const std::string& label, const std::string& url);
  // Presses the keys of `accelerator` in the window; false when no shortcut of it matched.
  bool press_shortcut(const std::string& label, std::string_view accelerator);
  // The process gets a termination signal (SIGTERM, say).
  void send_termination_signal();
  // Answers the `index`th dialog shown; its answer handler runs.
  void answer_dialog(std::size_t index, bool confirm);
  void set_tray_host_present(bool present);

  // Records, safe from any thread.
  std::vector<BuiltWindow> windows() const;
  std::optional<BuiltWindow> window(const std::string& label) const;
  std::vector<EmittedEvent> events() const;
  std::vector<BuiltTray> trays() const;
  std::vector<ShownDialog> dialogs() const;
  std::vector<std::string> opened_urls() const;
  std::vector<ExitRequest> exit_requests() const;
  std::optional<int> ended_process() const;  // the code of an immediate end of the process
  int answers_after_the_first() const;       // page calls answered more than once

  // Backend
  void attach(BackendEvents events, const config::Context& context) override;
  int run(std::function<void()> started) override;
  void quit(int code) override;
  bool post(std::function<void()> job) override;
  bool on_main_thread() const override;
  void end_process(int code) override;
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

 private:
  struct Tray {
    BuiltTray record;
    std::function<void(const std::string&)> on_item;
  };

  TestBackendOptions options_;
  BackendEvents events_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool accepting_ = true;
  std::optional<int> quit_code_;
  std::thread::id main_thread_;
  std::thread loop_;
  std::optional<int> exit_code_;
  std::optional<int> ended_process_;
  std::vector<BuiltWindow> windows_;
  std::vector<EmittedEvent> events_emitted_;
  std::vector<Tray> trays_;
  std::vector<ShownDialog> dialogs_;
  std::vector<std::function<void(bool)>> dialog_handlers_;
  std::vector<std::string> opened_urls_;
  std::vector<ExitRequest> exit_requests_;
  std::shared_ptr<std::atomic<int>> extra_answers_;
};

}  // namespace quintell::shell::testing
