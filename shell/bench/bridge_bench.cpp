// The page bridge's costs in one run: a command's round trip from the page through the bridge
// (permissions check, dispatcher, JSON) next to a bare WebKit script-message round trip that
// answers the same bytes, and one that answers an empty string; and the time from an emit on a
// worker thread to the page's listener. The page runs one round at a time, the three kinds in
// a rotating order.
// Run it under a display and a session bus: xvfb-run -a dbus-run-session -- shell_bridge_bench
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <string>
#include <string_view>
#include <thread>

#include "gtk_backend.h"
#include "gui_app.h"
#include "page_server.h"

using namespace quintell;
using namespace quintell::shell;

namespace {

struct Results {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> logs;
  std::vector<std::chrono::steady_clock::time_point> acks;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What vcam_status answers in the application: the status snapshot.
Json snapshot() {
  return Json::parse(R"({"vcam":{"state":"streaming","width":1280,"height":720},"driver":{"state":"ready","message":null},
                        "platform":"linux","version":"1.1.0"})");
}

// The bytes the bridge answers vcam_status with: its success mark and the snapshot's JSON.
const std::string& snapshot_reply() {
  static const std::string bytes = "1" + snapshot().dump(-1, ' ', false, Json::error_handler_t::replace);
  return bytes;
}

double median_ratio_per_round(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return median(ratios);
}

}  // namespace

int main() {
  shell::testing::PageServer server(QUINTELL_TEST_PAGES);
  auto results = std::make_shared<Results>();
  Builder builder;
  builder.invoke_handler([results](const App&, Invocation call) {
    if (call.command() == "vcam_status") {
      call.resolve(snapshot());
    } else if (call.command() == "dev_log") {
      auto msg = argument<std::string>(call, "msg");
      {
        std::lock_guard lock(results->mutex);
        results->logs.push_back(msg.value_or(""));
      }
      results->cv.notify_all();
      call.resolve(nullptr);
    } else if (call.command() == "tray_update") {
      {
        std::lock_guard lock(results->mutex);
        results->acks.push_back(std::chrono::steady_clock::now());
      }
      results->cv.notify_all();
      call.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  });
  auto url = fmt::format("http://localhost:{}/bench.html", server.port());
  builder.setup([url](const App& app) -> Result<void> {
    auto window = app.build_window({.label = "main", .url = url, .title = "bench"});
    if (!window) return std::unexpected(window.error());
    return {};
  });
  auto backend = std::dynamic_pointer_cast<gtk::GtkBackend>(shell::testing::gui_backend());
  auto app = std::move(builder).build(shell::testing::gui_context(server.port()), backend);
  if (!app) return fmt::print(stderr, "{}\n", app.error().text()), 1;

  auto wait_logs = [&](std::size_t n) {
    std::unique_lock lock(results->mutex);
    return results->cv.wait_for(lock, std::chrono::seconds(300), [&] { return results->logs.size() >= n; });
  };
  std::thread driver;
  int status = 0;
  auto code = run_loop(*app, [&](const App& app, RunEvent& event) {
    if (event.kind != RunEvent::Kind::ready) return;
    driver = std::thread([&, app] {
      // The bare handler sits in the page's own world; asked "same", it answers the bytes the
      // bridge answers, otherwise an empty string.
      backend->on_main([&] {
        auto* content = webkit_web_view_get_user_content_manager(backend->web_view("main"));
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::bench",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
                           JSCContext* context = jsc_value_get_context(value);
                           gtk::GString asked(jsc_value_to_string(value));
                           const bool same = asked && std::string_view(asked.get()) == "same";
                           GBytes* bytes = same ? g_bytes_new(snapshot_reply().data(), snapshot_reply().size())
                                                : g_bytes_new(nullptr, 0);
                           gtk::GObjectPtr<JSCValue> answer(jsc_value_new_string_from_bytes(context, bytes));
                           g_bytes_unref(bytes);
                           webkit_script_message_reply_return_value(reply, answer.get());
                           return TRUE;
                         }),
                         nullptr);
        return true;
      });
      // The page may not be listening yet: ask until it answers.
      for (int i = 0; i < 200 && results->logs.empty(); ++i) {
        app.emit("bench-go", nullptr);
        std::unique_lock lock(results->mutex);
        results->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return !results->logs.empty(); });
      }
      // "started", the figures, "listening".
      if (!wait_logs(3)) {
        status = 1;
        return app.request_exit(1);
      }
      auto measured = Json::parse(results->logs[1]);
      std::vector<double> bridge = measured["bridge"], same = measured["same"], empty = measured["empty"];

      std::vector<double> emit_to_ack;
      for (int i = 0; i < 300; ++i) {
        std::size_t before;
        {
          std::lock_guard lock(results->mutex);
          before = results->acks.size();
        }
        auto start = std::chrono::steady_clock::now();
        app.emit("bench-ping", {{"i", i}});
        std::unique_lock lock(results->mutex);
        if (!results->cv.wait_for(lock, std::chrono::seconds(5), [&] { return results->acks.size() > before; })) break;
        emit_to_ack.push_back(std::chrono::duration<double, std::micro>(results->acks.back() - start).count());
      }
      fmt::print("command round trip through the bridge (vcam_status, snapshot): {:.1f} us (median of {} rounds of 100)\n",
                 median(bridge), bridge.size());
      fmt::print("bare WebKit script-message round trip, same {} bytes back:     {:.1f} us\n", snapshot_reply().size(),
                 median(same));
      fmt::print("bare WebKit script-message round trip, empty reply:            {:.1f} us\n", median(empty));
      // A round's figures share the machine's load of the moment: the ratios are taken per round.
      fmt::print("ratio bridge / bare with the same bytes, median per round:     {:.2f} (goal <= 1.3)\n",
                 median_ratio_per_round(bridge, same));
      fmt::print("ratio bridge / bare with an empty reply, median per round:     {:.2f}\n",
                 median_ratio_per_round(bridge, empty));
      double ack = median(emit_to_ack);
      // Clocks of two processes cannot be compared: the listener answers with a command, whose
      // arrival at the handler ends the measurement (an upper bound of emit -> listener).
      fmt::print("emit on a worker -> page listener -> command at the handler:   {:.1f} us (median of {})\n", ack,
                 emit_to_ack.size());
      app.request_exit(0);
    });
  });
  if (driver.joinable()) driver.join();
  return code ? status : 1;
}
