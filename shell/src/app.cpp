/*
 * Implements the application, window and tray handles on top of a Backend. Each platform call
 * becomes a job run on the main thread through the backend's `on_main`, and the case "the loop
 * could not run it" turns into the error "the event loop has ended". App keeps the shared Inner
 * alive, while Window and Tray hold only a weak reference to the backend, so a handle that
 * outlives it fails rather than keeping it alive. Addresses are judged by their lower-cased
 * scheme, which decides page origin, navigation and which URLs may be opened.
 */
#include <fmt/format.h>

#include <thread>

#include "inner.h"
#include "quintell/log.h"

namespace quintell::shell {
namespace {

Error loop_ended() { return Error{"the event loop has ended", {}}; }

// Runs `job` on the main thread and flattens "the loop could not run it" into the result.
template <class F>
Result<void> on_main(Backend& backend, F job) {
  // The outer optional is empty when the loop can no longer run the job; the inner Result is the
  // backend's own answer.
  auto result = backend.on_main(std::move(job));
  if (!result) return std::unexpected(loop_ended());
  return std::move(*result);
}

std::string lower_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower((unsigned char)c));
  return scheme;
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Each byte is checked as unsigned char, so `isalnum` never sees a negative value.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

config::PageOrigin page_origin(std::string_view page_url) {
  // Any case of the local scheme counts, and a text without a colon is remote and keeps its full
  // address.
  if (lower_scheme(page_url) == local_scheme) return config::LocalPage{};
  return config::RemotePage{std::string(page_url)};
}

bool navigation_allowed(std::string_view to, std::string_view from, bool by_application) {
  if (lower_scheme(to) != local_scheme || by_application) return true;
  return lower_scheme(from) == local_scheme;
}

App::Inner::~Inner() {
  // The last handle may go on one of the runtime's own workers, which cannot join themselves.
  if (runtime && runtime->in_worker()) std::thread([r = std::move(runtime)]() mutable { r.reset(); }).detach();
}

App::App(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

// Looked up by exact type only; a type never managed is logged and the process aborts instead of
// returning null.
std::shared_ptr<void> App::state_of(std::type_index type) const {
  auto it = inner_->settings.state.find(type);
  if (it == inner_->settings.state.end()) {
    log::error("quintell_desktop", "state of type {} is not managed", type.name());
    std::abort();
  }
  return it->second;
}

const config::Context& App::context() const { return inner_->context; }
const Version& App::package_version() const { return inner_->context.package.version; }

Result<Window> App::build_window(WindowSettings settings) const {
  // The accelerators are parsed before any main-thread work, and the first bad one's error is
  // returned.
  for (const auto& shortcut : settings.shortcuts)
    if (auto parsed = parse_accelerator(shortcut.accelerator); !parsed) return std::unexpected(parsed.error());
  auto& backend = *inner_->backend;
  auto label = settings.label;
  // Capturing by reference works because `on_main` either runs the job here or waits until the
  // main thread has finished it.
  auto built = on_main(backend, [&] { return backend.build_window(settings); });
  if (!built) return std::unexpected(built.error());
  return Window(std::move(label), inner_->backend);
}

std::optional<Window> App::window(std::string_view label) const {
  auto& backend = *inner_->backend;
  // A missing window and a loop that can no longer answer both give an empty result.
  auto exists = backend.on_main([&] { return backend.has_window(label); });
  if (!exists || !*exists) return std::nullopt;
  return Window(std::string(label), inner_->backend);
}

namespace {
Result<void> emit_event(Backend& backend, std::optional<std::string> label, std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return fail(fmt::format("invalid event name \"{}\"", event));
  // Compact JSON with non-ASCII kept as is; invalid UTF-8 is replaced instead of throwing.
  auto text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  return on_main(backend, [&]() -> Result<void> {
    backend.emit(label, event, text);
    return {};
  });
}
}  // namespace

Result<void> App::emit(std::string_view event, const Json& payload) const {
  // No label means every window gets the event.
  return emit_event(*inner_->backend, std::nullopt, event, payload);
}

Result<void> App::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  return emit_event(*inner_->backend, std::string(label), event, payload);
}

Result<Tray> App::create_tray(TraySettings settings) const {
  auto& backend = *inner_->backend;
  std::weak_ptr<Inner> weak = inner_;
  auto on_menu_event = std::move(settings.on_menu_event);
  // Only a weak reference is held, because the backend keeps this callback; once the app is gone,
  // chosen items are dropped. Each call builds a fresh App handle from the locked Inner.
  auto on_item = [weak, on_menu_event](const std::string& item) {
    auto inner = weak.lock();
    if (inner && on_menu_event) on_menu_event(App(inner), item);
  };
  auto id = settings.id;
  auto made = on_main(backend, [&] { return backend.create_tray(settings, on_item); });
  if (!made) return std::unexpected(made.error());
  return Tray(std::move(id), inner_->backend);
}

std::optional<Tray> App::tray(std::string_view id) const {
  auto& backend = *inner_->backend;
  auto exists = backend.on_main([&] { return backend.has_tray(id); });
  if (!exists || !*exists) return std::nullopt;
  return Tray(std::string(id), inner_->backend);
}

bool App::tray_host_present() const { return inner_->backend->tray_host_present(); }

void App::show_message(MessageDialog dialog, std::function<void(bool)> on_answer) const {
  // When the post is refused because the loop takes no more work, no dialog appears and
  // `on_answer` is never called.
  auto backend = inner_->backend;
  // The answer goes to a thread of its own, so that a handler may block (or post an exit)
  // without stalling the main loop.
  auto answer = [on_answer = std::move(on_answer)](bool confirmed) {
    if (on_answer) std::thread(on_answer, confirmed).detach();
  };
  // The job holds the backend by shared pointer, so the backend stays alive until the job has run.
  auto job = [backend, dialog = std::move(dialog), answer]() { backend->show_message(dialog, answer); };
  if (backend->on_main_thread())
    job();
  else
    backend->post(job);
}

bool App::blocking_message(MessageDialog dialog) const {
  auto& backend = *inner_->backend;
  // Waiting here would block the only thread that could show the dialog, so the process terminates
  // instead.
  if (backend.on_main_thread()) {
    log::error("quintell_desktop", "a blocking message dialog was asked for on the main thread");
    std::terminate();
  }
  // Unlike `show_message`, `done` is called directly, on the main thread, and a loop that ends
  // before the answer gives false.
  auto answer = backend.wait_on_main<bool>(
      [&backend, dialog = std::move(dialog)](std::function<void(bool)> done) { backend.show_message(dialog, done); });
  return answer.value_or(false);
}

Result<void> App::open_url(std::string_view url) const {
  // The scheme check happens on the caller's thread, and upper-case schemes pass because they are
  // lowered first.
  auto scheme = lower_scheme(url);
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
    return fail(fmt::format("not opening {}: only http, https, mailto and tel addresses are opened", url));
  auto& backend = *inner_->backend;
  std::string address(url);
  return on_main(backend, [&] { return backend.open_url(address); });
}

Result<std::filesystem::path> App::config_dir() const {
  // Runs on the caller's thread; the backend serves this from any thread.
  return inner_->backend->config_dir(inner_->context.config.identifier);
}

void App::request_exit(int code) const {
  // The posted job holds Inner weakly, so if the app is gone before the job runs, nothing happens.
  std::weak_ptr<Inner> weak = inner_;
  bool posted = inner_->backend->post([weak, code] {
    if (auto inner = weak.lock()) handle_exit_request(inner, code);
  });
  // The loop no longer takes work, so the exit cannot reach the run-event hook and the process
  // ends at once.
  if (!posted) inner_->backend->end_process(code);
}

Executor App::executor() const { return inner_->runtime->executor(); }
TaskHandle App::spawn(Task<void> task) const { return quintell::spawn(executor(), std::move(task)); }
Runtime& App::runtime() const { return *inner_->runtime; }

// ---------------------------------------------------------------------------------------------

Window::Window(std::string label, std::weak_ptr<Backend> backend) : label_(std::move(label)), backend_(std::move(backend)) {}

const std::string& Window::label() const { return label_; }

namespace {
Result<void> act(const std::weak_ptr<Backend>& weak, const std::string& label, WindowAction action) {
  // The lock keeps the backend alive for the whole call; once it is gone, every action fails with
  // the loop-ended error.
  auto backend = weak.lock();
  if (!backend) return std::unexpected(loop_ended());
  return on_main(*backend, [&] { return backend->window_action(label, action); });
}
}  // namespace

Result<void> Window::show() const { return act(backend_, label_, WindowAction::show); }
Result<void> Window::hide() const { return act(backend_, label_, WindowAction::hide); }
Result<void> Window::unminimize() const { return act(backend_, label_, WindowAction::unminimize); }
Result<void> Window::set_focus() const { return act(backend_, label_, WindowAction::focus); }
Result<void> Window::minimize() const { return act(backend_, label_, WindowAction::minimize); }

bool Window::visible() const {
  auto backend = backend_.lock();
  if (!backend) return false;
  // False when the backend is gone, when the loop can no longer answer, or when the backend
  // reports the window not visible.
  return backend->on_main([&] { return backend->window_visible(label_); }).value_or(false);
}

Tray::Tray(std::string id, std::weak_ptr<Backend> backend) : id_(std::move(id)), backend_(std::move(backend)) {}

const std::string& Tray::id() const { return id_; }

Result<void> Tray::set_menu(Menu menu) const {
  auto backend = backend_.lock();
  if (!backend) return std::unexpected(loop_ended());
  return on_main(*backend, [&] { return backend->set_tray_menu(id_, menu); });
}

// ---------------------------------------------------------------------------------------------

Backend::Backend() : gate_(std::make_shared<Gate>()) {}

void Backend::close_main_calls() {
  {
    // Setting the flag under the mutex means a waiter between checking its condition and sleeping
    // cannot miss the wake-up. Waiters then return empty, and queued jobs skip `start`.
    std::lock_guard lock(gate_->mutex);
    gate_->closed = true;
  }
  gate_->cv.notify_all();
}

bool Backend::main_calls_closed() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->closed;
}

}  // namespace quintell::shell
