/*
 * Implements the test backend. run() is a job loop on whichever thread calls it, fed by post
 * through a mutex-guarded deque and one condition variable that wait_exit also waits on. start
 * puts run_loop on its own thread, so the test drives it from outside. Simulated user and system
 * actions go through run_on_main, so their handlers run on that loop thread. The shell's backend
 * calls record windows, trays, dialogs, events and URLs under the same mutex, and the accessors
 * return copies.
 */
#include "shell/testing/test_backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>

#include "desktop_paths/config_directory.h"

namespace quintell::shell::testing {

std::shared_ptr<TestBackend> TestBackend::make(TestBackendOptions options) {
  return std::make_shared<TestBackend>(std::move(options));
}

TestBackend::TestBackend(TestBackendOptions options)
    : options_(std::move(options)), extra_answers_(std::make_shared<std::atomic<int>>(0)) {}

// Joining from the loop thread itself would throw std::system_error, so in that case the thread is
// detached instead.
TestBackend::~TestBackend() {
  if (!loop_.joinable()) return;
  // The loop thread may hold the last share of the application, and so of this backend.
  if (loop_.get_id() == std::this_thread::get_id())
    loop_.detach();
  else
    loop_.join();
}

// Blocks until either ready is delivered or the loop ends. The once_flag lets only the first
// report set the promise, because setting a promise twice throws.
Result<void> TestBackend::start(App app, RunEventHook on_run_event) {
  auto started = std::make_shared<std::promise<Result<void>>>();
  auto once = std::make_shared<std::once_flag>();
  auto report = [started, once](Result<void> result) {
    std::call_once(*once, [&] { started->set_value(std::move(result)); });
  };
  // The test's hook runs first, so the recorded exit_prevented is whatever that hook decided.
  auto hook = [this, report, on_run_event](const App& app, RunEvent& event) {
    if (on_run_event) on_run_event(app, event);
    if (event.kind == RunEvent::Kind::ready) report({});
    if (event.kind == RunEvent::Kind::exit_requested) {
      std::lock_guard lock(mutex_);
      exit_requests_.push_back({event.code, event.exit_prevented, event.from_signal});
    }
  };
  loop_ = std::thread([this, app = std::move(app), hook, report]() mutable {
    auto code = run_loop(std::move(app), hook);
    {
      std::lock_guard lock(mutex_);
      // A setup error is recorded as exit code 101. notify_all then wakes any wait_exit.
      exit_code_ = code ? *code : 101;
    }
    cv_.notify_all();
    // When ready was already reported, this report is ignored by the once_flag.
    if (!code)
      report(std::unexpected(code.error()));
    else
      report(fail("the loop ended before it was ready"));
  });
  return started->get_future().get();
}

std::optional<int> TestBackend::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The result stays empty when the timeout passes while the loop is still running.
  cv_.wait_for(lock, timeout, [&] { return exit_code_.has_value(); });
  return exit_code_;
}

// Quits the backend directly instead of through handle_exit_request, so no run events are sent. If
// the loop has already ended, the post fails and only the join remains.
void TestBackend::stop() {
  post([this] {
    close_main_calls();
    quit(0);
  });
  if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
}

PageAnswer TestBackend::call(std::string label, std::string page_url, std::string command, const Json& args) {
  return call_text(std::move(label), std::move(page_url), std::move(command), args.dump());
}

// Only the first answer fulfils the promise; any later answers are counted in extra_answers_. The
// callback holds its own share of that counter.
PageAnswer TestBackend::call_text(std::string label, std::string page_url, std::string command, std::string args_text) {
  auto answered = std::make_shared<std::promise<PageAnswer>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  PageCall page_call{std::move(label), std::move(page_url), std::move(command), std::move(args_text),
                     [answered, count, extra = extra_answers_](bool ok, std::string text) {
                       if (count->fetch_add(1) == 0)
                         answered->set_value({ok, std::move(text)});
                       else
                         ++*extra;
                     }};
  auto future = answered->get_future();
  // post fails once run has stopped accepting jobs, and then the call fails at once.
  if (!post([this, page_call = std::move(page_call)]() mutable { events_.page_call(std::move(page_call)); }))
    return {false, "the event loop has ended"};
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "no answer within 10 s"};
  return future.get();
}

void TestBackend::run_on_main(std::function<void()> job) {
  on_main([&] {
    job();
    return true;
  });
}

bool TestBackend::close_window(const std::string& label) {
  bool held_back = false;
  run_on_main([&] {
    WindowEvent event{.kind = WindowEvent::Kind::close_requested};
    events_.window_event(label, event);
    // The window is removed from the records only when no handler prevented the close.
    held_back = event.close_prevented;
    if (!held_back) {
      std::lock_guard lock(mutex_);
      std::erase_if(windows_, [&](const BuiltWindow& w) { return w.settings.label == label; });
    }
  });
  return held_back;
}

void TestBackend::choose_tray_item(const std::string& tray_id, const std::string& item_id) {
  run_on_main([&] {
    std::function<void(const std::string&)> on_item;
    {
      // The handler is copied out under the lock and called after it is released. std::mutex is
      // not recursive, so a handler that calls back into this backend would otherwise deadlock.
      // The same pattern is used in the methods below.
      std::lock_guard lock(mutex_);
      for (auto& tray : trays_)
        if (tray.record.id == tray_id) on_item = tray.on_item;
    }
    if (on_item) on_item(item_id);
  });
}

void TestBackend::launch_second_instance(std::vector<std::string> args, std::string working_dir) {
  run_on_main([&] {
    if (events_.second_instance) events_.second_instance(std::move(args), std::move(working_dir));
  });
}

void TestBackend::request_new_window(const std::string& label, const std::string& url) {
  run_on_main([&] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      for (auto& w : windows_)
        if (w.settings.label == label) handler = w.settings.on_new_window;
    }
    if (handler) handler(url);
  });
}

bool TestBackend::press_shortcut(const std::string& label, std::string_view accelerator) {
  // An accelerator that does not parse returns false without touching the loop.
  auto keys = parse_accelerator(accelerator);
  if (!keys) return false;
  bool pressed = false;
  run_on_main([&] {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      // Both sides are compared after parsing, not as text. When several shortcuts match, the last
      // one wins.
      for (auto& w : windows_)
        if (w.settings.label == label)
          for (auto& shortcut : w.settings.shortcuts)
            if (auto parsed = parse_accelerator(shortcut.accelerator); parsed && *parsed == *keys)
              handler = shortcut.on_press;
    }
    if (handler) handler();
    pressed = bool(handler);
  });
  return pressed;
}

void TestBackend::send_termination_signal() {
  run_on_main([&] {
    if (events_.termination_signal) events_.termination_signal();
  });
}

void TestBackend::answer_dialog(std::size_t index, bool confirm) {
  run_on_main([&] {
    std::function<void(bool)> handler;
    {
      std::lock_guard lock(mutex_);
      // An index out of range, or a dialog already answered, is ignored.
      if (index >= dialogs_.size() || dialogs_[index].answer) return;
      dialogs_[index].answer = confirm;
      // The handler is moved out so it runs at most once. After release_all the handler list is
      // empty, so the answer is recorded but no handler runs.
      if (index < dialog_handlers_.size()) handler = std::move(dialog_handlers_[index]);
    }
    if (handler) handler(confirm);
  });
}

void TestBackend::set_tray_host_present(bool present) {
  std::lock_guard lock(mutex_);
  options_.tray_host_present = present;
}

std::vector<BuiltWindow> TestBackend::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::optional<BuiltWindow> TestBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w.settings.label == label) return w;
  return std::nullopt;
}

std::vector<EmittedEvent> TestBackend::events() const {
  std::lock_guard lock(mutex_);
  return events_emitted_;
}

std::vector<BuiltTray> TestBackend::trays() const {
  std::lock_guard lock(mutex_);
  std::vector<BuiltTray> out;
  for (auto& t : trays_) out.push_back(t.record);
  return out;
}

std::vector<ShownDialog> TestBackend::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<std::string> TestBackend::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<ExitRequest> TestBackend::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

std::optional<int> TestBackend::ended_process() const {
  std::lock_guard lock(mutex_);
  return ended_process_;
}

int TestBackend::answers_after_the_first() const { return extra_answers_->load(); }

// ---- Backend

void TestBackend::attach(BackendEvents events, const config::Context&) { events_ = std::move(events); }

int TestBackend::run(std::function<void()> started) {
  {
    std::lock_guard lock(mutex_);
    // The thread id is recorded before started runs, so on_main_thread is already true inside
    // setup.
    main_thread_ = std::this_thread::get_id();
  }
  started();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return quit_code_ || !jobs_.empty(); });
      // A quit takes priority over pending jobs: any jobs still queued are dropped without
      // running.
      if (quit_code_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  std::deque<std::function<void()>> dropped;
  int code;
  {
    std::lock_guard lock(mutex_);
    // From here on post returns false. The dropped jobs are destroyed when the function returns,
    // after the lock is released, so whatever their captures run on destruction does not run under
    // mutex_.
    accepting_ = false;
    dropped.swap(jobs_);
    code = *quit_code_;
  }
  return code;
}

void TestBackend::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first quit code wins; later calls only wake the loop again.
    if (!quit_code_) quit_code_ = code;
  }
  cv_.notify_all();
}

bool TestBackend::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
  return true;
}

bool TestBackend::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id();
}

void TestBackend::end_process(int code) {
  std::lock_guard lock(mutex_);
  // Only records the code; the process does not end. The first code is kept.
  if (!ended_process_) ended_process_ = code;
}

Result<bool> TestBackend::claim_single_instance(const std::string&) { return !options_.another_instance_running; }

Result<void> TestBackend::build_window(const WindowSettings& settings) {
  std::lock_guard lock(mutex_);
  // Window labels are unique, so a second build with the same label fails.
  for (auto& w : windows_)
    if (w.settings.label == settings.label) return fail(fmt::format("a window labelled {} already exists", settings.label));
  windows_.push_back({.settings = settings});
  return {};
}

bool TestBackend::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(windows_, [&](auto& w) { return w.settings.label == label; });
}

Result<void> TestBackend::window_action(std::string_view label, WindowAction action) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_) {
    if (w.settings.label != label) continue;
    // Every action on a known window is logged before its state changes. Both hide and minimize
    // drop focus.
    w.actions.push_back(action);
    switch (action) {
      case WindowAction::show: w.visible = true; break;
      case WindowAction::hide: w.visible = false; w.focused = false; break;
      case WindowAction::unminimize: w.minimized = false; break;
      case WindowAction::focus: w.focused = true; break;
      case WindowAction::minimize: w.minimized = true; w.focused = false; break;
    }
    return {};
  }
  return fail(fmt::format("no window labelled {}", label));
}

bool TestBackend::window_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w.settings.label == label) return w.visible;
  return false;
}

void TestBackend::emit(const std::optional<std::string>& label, std::string_view event, const std::string& payload) {
  std::lock_guard lock(mutex_);
  // The payload must be JSON text, since Json::parse throws on anything else.
  events_emitted_.push_back({label, std::string(event), Json::parse(payload)});
}

Result<void> TestBackend::create_tray(const TraySettings& settings, std::function<void(const std::string&)> on_item) {
  std::lock_guard lock(mutex_);
  for (auto& t : trays_)
    if (t.record.id == settings.id) return fail(fmt::format("a tray with id {} already exists", settings.id));
  // The menu given at creation becomes the first entry of menus.
  trays_.push_back({BuiltTray{settings.id, settings.tooltip, settings.icon, settings.menu_on_left_click,
                              settings.menu_on_right_click, {settings.menu}},
                    std::move(on_item)});
  return {};
}

bool TestBackend::has_tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(trays_, [&](auto& t) { return t.record.id == id; });
}

Result<void> TestBackend::set_tray_menu(std::string_view id, const Menu& menu) {
  std::lock_guard lock(mutex_);
  for (auto& t : trays_) {
    if (t.record.id != id) continue;
    // Each replacement is appended, so the latest menu is always the last entry.
    t.record.menus.push_back(menu);
    return {};
  }
  return fail(fmt::format("no tray with id {}", id));
}

void TestBackend::show_message(const MessageDialog& dialog, std::function<void(bool)> on_answer) {
  std::lock_guard lock(mutex_);
  // dialogs_ and dialog_handlers_ grow together, so a dialog's index also finds its handler in
  // answer_dialog.
  dialogs_.push_back({dialog, std::nullopt});
  dialog_handlers_.push_back(std::move(on_answer));
}

Result<void> TestBackend::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_urls_.push_back(url);
  return {};
}

// Drops every callback, but keeps the window, tray and dialog records so a test can still inspect
// them after the loop ends. The swapped-out handlers are destroyed after the lock is released.
void TestBackend::release_all() {
  std::vector<std::function<void(bool)>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers.swap(dialog_handlers_);
    for (auto& t : trays_) t.on_item = nullptr;
    for (auto& w : windows_) {
      w.settings.on_new_window = nullptr;
      w.settings.shortcuts.clear();
    }
  }
}

bool TestBackend::tray_host_present() {
  std::lock_guard lock(mutex_);
  return options_.tray_host_present;
}

Result<std::filesystem::path> TestBackend::config_dir(std::string_view id) {
  // An empty config_home falls back to paths::config_directory.
  if (!options_.config_home.empty()) return options_.config_home / id;
  return paths::config_directory(id);
}

}  // namespace quintell::shell::testing
