// The page bridge in a real web view: pages on allowed and refused origins, iframes, events,
// local pages and new-window requests.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "gtk_backend.h"
#include "gui_app.h"
#include "page_server.h"
#include "quintell/log.h"
#include "quintell/testing/eventually.h"

namespace quintell::shell::testing {
namespace {

using quintell::testing::eventually;

// "vcam_status" answers at once on the main thread; "vcam_start" from a task on the runtime.
Builder with_commands() {
  // The handler returns true when it took the call and false to leave an unknown command
  // unanswered by it.
  Builder builder;
  builder.invoke_handler([](const App& app, Invocation call) {
    if (call.command() == "vcam_status") {
      // vcam_status is answered inside the handler, before it returns.
      call.resolve({{"vcam", {{"state", "idle"}}}});
      return true;
    }
    if (call.command() == "vcam_start") {
      // The Invocation is taken by value as a coroutine parameter, so the task's frame keeps its
      // own copy after the handler returns.
      app.spawn([](Invocation call) -> Task<void> {
        // A missing or mistyped argument rejects the call with the first error found; a number for
        // wsUrl gives "expected a string, found number".
        auto url = argument<std::string>(call, "wsUrl");
        auto token = argument<std::string>(call, "token");
        if (!url) call.reject(url.error().text());
        else if (!token) call.reject(token.error().text());
        else call.resolve(Json::array({*url, *token}));
        co_return;
      }(call));
      return true;
    }
    return false;
  });
  return builder;
}

// A null Json stands for no report arriving, which the tests check with is_null.
Json report_of(const std::optional<std::string>& text) { return text ? Json::parse(*text) : Json(); }

std::string pages() { return QUINTELL_TEST_PAGES; }

TEST(Bridge, AnAllowedPageCallsCommandsAndHearsOnlyWhatItListensTo) {
  PageServer server(pages());
  auto url = fmt::format("http://localhost:{}/bridge.html?case=allowed", server.port());
  Json first, heard;
  WindowSettings window{.label = "main", .url = url, .title = "bridge", .user_agent = "PelmoraTest/1.0 (test)"};
  // The script runs on its own thread once the loop is ready, and run_page requests exit when it
  // returns.
  run_page(with_commands(), server.port(), window, [&](const App& app, gtk::GtkBackend&) {
    first = report_of(server.wait_report(R"("case":"allowed")"));
    // Without the first report there is nothing more to drive, so the script returns and the loop
    // ends.
    if (first.is_null()) return;
    // From this worker thread, as the status forwarder does.
    app.emit("vcam-status", {{"n", 1}});
    // No window has the label "other", so the page must not receive this one.
    app.emit_to("other", "tray-command", {{"action", "to another window"}});
    // The page does not listen to this name, so it must not hear it either.
    app.emit("not-listened", {{"n", 1}});
    app.emit_to("main", "tray-command", {{"action", "stop"}});
    // The page reports that it has passed this point before the second round is sent.
    if (!server.wait_report(R"("case":"unlistened")")) return;
    app.emit("vcam-status", {{"n", 2}});
    app.emit_to("main", "tray-command", {{"action", "start"}});
    heard = report_of(server.wait_report(R"("case":"heard")"));
  });
  ASSERT_FALSE(first.is_null()) << "the page never reported";
  EXPECT_EQ(first["userAgent"], "PelmoraTest/1.0 (test)");
  EXPECT_EQ(first["bridge"], "object");
  // The page's own script must not see the bridge's handler.
  EXPECT_EQ(first["handlerInPageWorld"], false);
  EXPECT_EQ(first["status"], Json::parse(R"({"ok":{"vcam":{"state":"idle"}}})"));
  EXPECT_EQ(first["outer"], first["status"]);
  EXPECT_EQ(first["nested"], first["status"]);
  // Command names are matched with their case, so the uppercase name is refused by the access
  // list.
  EXPECT_EQ(first["otherCase"], Json::parse(R"({"error":"Command VCAM_STATUS not allowed by ACL"})"));
  EXPECT_EQ(first["badArgument"]["error"], "invalid argument `wsUrl` of command vcam_start: expected a string, found number");
  EXPECT_EQ(first["fromTask"], Json::parse(R"({"ok":["ws://x","t"]})"));
  EXPECT_EQ(first["notAnObject"]["error"], "invalid arguments of command vcam_status: expected an object, found array");
  EXPECT_TRUE(first["cyclic"].contains("error"));
  EXPECT_EQ(first["parallelInOrder"], true);
  EXPECT_EQ(first["badListen"], "invalid argument `event` of command plugin:event|listen: not an event name");
  // Every call the page made was settled, whether resolved or rejected.
  EXPECT_EQ(first["calls"], first["settled"]);

  ASSERT_FALSE(heard.is_null()) << "the page did not report the events it heard";
  // Only the three events for listened names sent to "main" or to every window appear, in the
  // order sent.
  EXPECT_EQ(heard["heard"], Json::parse(R"([{"event":"vcam-status","payload":{"n":1}},
                                            {"event":"tray-command","payload":{"action":"stop"}},
                                            {"event":"tray-command","payload":{"action":"start"}}])"));
}

TEST(Bridge, HostileCallsAreEachAnsweredOnceAndTheApplicationGoesOnAnswering) {
  PageServer server(pages());
  auto url = fmt::format("http://localhost:{}/bridge.html?case=hostile", server.port());
  Json report;
  run_page(with_commands(), server.port(), {.label = "main", .url = url, .title = "bridge"}, [&](const App&, gtk::GtkBackend&) {
    // The long run of calls gets a 120 s wait instead of the default.
    report = report_of(server.wait_report(R"("case":"hostile")", std::chrono::seconds(120)));
  });
  ASSERT_FALSE(report.is_null()) << "the page never reported";
  EXPECT_EQ(report["calls"], report["settled"]);
  EXPECT_EQ(report["answered"], 2000);
  // The length 40 keeps the embedded NUL: "Command " is 8, the name 11, the NUL and "x" 2 more,
  // and " not allowed by ACL" 19.
  EXPECT_EQ(report["nul"]["error"], std::string("Command vcam_status\0x not allowed by ACL", 40));
  // Newlines and backslashes in a command name come back unchanged in the error text.
  EXPECT_EQ(report["framed"], Json::array({"Command vcam_status\n{} not allowed by ACL", "Command vcam_status\\n not allowed by ACL",
                                           "Command \\ not allowed by ACL", "Command \n not allowed by ACL",
                                           "Command a\\\nb not allowed by ACL", "Command \\\\n not allowed by ACL"}));
  // After all of this an ordinary call is still answered.
  EXPECT_EQ(report["after"], Json::parse(R"({"ok":{"vcam":{"state":"idle"}}})"));
}

TEST(Bridge, PagesOfOtherOriginsAreRefusedEverything) {
  PageServer allowed(pages());
  PageServer other(pages());
  auto second = fmt::format("http://localhost:{}/bridge.html?case=refused", other.port());
  auto url = fmt::format("http://127.0.0.1:{}/bridge.html?case=refused&next={}", allowed.port(), url_encode(second));
  Json by_address, by_port;
  run_page(with_commands(), allowed.port(), {.label = "main", .url = url, .title = "bridge"}, [&](const App&, gtk::GtkBackend&) {
    by_address = report_of(allowed.wait_report(R"("case":"refused")"));
    by_port = report_of(other.wait_report(R"("case":"refused")"));
  });
  for (const auto& report : {by_address, by_port}) {
    ASSERT_FALSE(report.is_null()) << "a refused page never reported";
    EXPECT_EQ(report["bridge"], "object");
    // Every command is refused, the event listen and unlisten commands included, though the bridge
    // object itself exists.
    EXPECT_EQ(report["status"]["error"], "Command vcam_status not allowed by ACL");
    EXPECT_EQ(report["start"]["error"], "Command vcam_start not allowed by ACL");
    EXPECT_EQ(report["listen"], "Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(report["unlisten"], "Command plugin:event|unlisten not allowed by ACL");
  }
}

TEST(Bridge, AnIframeOfAnotherOriginHasNoBridge) {
  PageServer server(pages());
  auto frame = fmt::format("http://127.0.0.1:{}/bridge.html?case=frame", server.port());
  // The host page is on the allowed origin, and its iframe loads from 127.0.0.1.
  auto url = fmt::format("http://localhost:{}/bridge.html?case=frame-host&frame={}", server.port(), url_encode(frame));
  Json host, inner;
  run_page(with_commands(), server.port(), {.label = "main", .url = url, .title = "bridge"}, [&](const App&, gtk::GtkBackend&) {
    host = report_of(server.wait_report(R"("case":"frame-host")"));
    inner = report_of(server.wait_report(R"("case":"frame")"));
  });
  ASSERT_FALSE(host.is_null());
  EXPECT_EQ(host["status"], Json::parse(R"({"ok":{"vcam":{"state":"idle"}}})"));
  ASSERT_FALSE(inner.is_null()) << "the iframe never reported";
  // The frame gets no bridge object or handlers and cannot reach the top page's bridge.
  EXPECT_EQ(inner["bridge"], "undefined");
  EXPECT_EQ(inner["handlers"], "undefined");
  EXPECT_EQ(inner["topBridge"], "blocked");
}

// Reads the title on the loop's thread; gives an empty string when there is no "main" view or the
// call to on_main yields nothing.
std::string title_of(gtk::GtkBackend& backend) {
  return backend
      .on_main([&] {
        auto* view = backend.web_view("main");
        const char* title = view ? webkit_web_view_get_title(view) : nullptr;
        return std::string(title ? title : "");
      })
      .value_or("");
}

TEST(Bridge, ALocalPageIsTheStartPageAndMayCallCommands) {
  PageServer server(pages());
  std::string title, answered;
  run_page(with_commands(), server.port(), {.label = "main", .url = "quintell://localhost/some/path", .title = "local"},
           [&](const App&, gtk::GtkBackend& backend) {
             // The local page's own title shows it has loaded; the test waits up to 20 s for it.
             eventually([&] { return (title = title_of(backend)) == "Pelmora"; }, std::chrono::seconds(20));
             backend.on_main([&] {
               // The script writes the command's answer, or its error, into the page title, where
               // title_of can read it.
               const char* script =
                   "window.__QUINTELL__.invoke('vcam_status').then(v => document.title = JSON.stringify(v),"
                   " e => document.title = 'error ' + e)";
               // WebKit calls must run on the loop's thread, so the script is started inside
               // on_main.
               webkit_web_view_evaluate_javascript(backend.web_view("main"), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
               return true;
             });
             // The title changes once the call settles, and it then holds the JSON answer.
             eventually([&] { return (answered = title_of(backend)) != "Pelmora"; }, std::chrono::seconds(20));
           });
  EXPECT_EQ(title, "Pelmora");
  EXPECT_EQ(answered, R"({"vcam":{"state":"idle"}})");
}

std::string uri_of(gtk::GtkBackend& backend) {
  return backend
      .on_main([&] {
        auto* view = backend.web_view("main");
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return std::string(uri ? uri : "");
      })
      .value_or("");
}

TEST(Bridge, ARemotePageCannotGoToALocalPage) {
  PageServer server(pages());
  // The capture collects the log message written when a navigation is refused.
  log::Capture capture;
  auto page = fmt::format("http://127.0.0.1:{}/bridge.html?case=refused&next={}", server.port(),
                          url_encode("quintell://localhost/"));
  bool refused = false;
  std::string uri, title;
  run_page(with_commands(), server.port(), {.label = "main", .url = page, .title = "bridge"},
           [&](const App&, gtk::GtkBackend& backend) {
             if (!server.wait_report(R"("case":"refused")")) return;
             refused = eventually(
                 [&] {
                   // Looks for the refusal warning among the messages of the quintell_desktop
                   // target.
                   for (const auto& message : capture.messages("quintell_desktop"))
                     if (message.find("to quintell://localhost/ refused") != std::string::npos) return true;
                   return false;
                 },
                 std::chrono::seconds(20));
             uri = uri_of(backend);
             title = title_of(backend);
           });
  EXPECT_TRUE(refused) << "no warning of the refused navigation";
  // The refused navigation leaves the view on the remote page with its title unchanged.
  EXPECT_EQ(uri, page);
  EXPECT_EQ(title, "bridge");
}

// Clicks as a person would: window.open and target=_blank need a user gesture.
bool click(const std::string& title, int x, int y) {
  // Waits for the window with exactly this title, moves the pointer to the given point inside it
  // and clicks the first button; the run is cut off after 10 s.
  auto command = fmt::format("timeout 10 xdotool search --sync --name '^{}$' mousemove --window %1 {} {} click 1", title, x, y);
  // Succeeds only when the command exits with status 0.
  return std::system(command.c_str()) == 0;
}

TEST(Bridge, NewWindowRequestsGoToTheHandlerAndOpenNoWebView) {
  PageServer server(pages());
  std::mutex mutex;
  std::vector<std::string> asked;
  // The handler runs on the loop's thread while the script thread polls the count, so both take
  // the mutex.
  auto count = [&] {
    std::lock_guard lock(mutex);
    return asked.size();
  };
  WindowSettings window{.label = "main", .url = fmt::format("http://localhost:{}/new-window.html", server.port()),
                        .title = "new-window-test", .width = 800, .height = 400,
                        .on_new_window = [&](const std::string& url) {
                          std::lock_guard lock(mutex);
                          asked.push_back(url);
                        }};
  Json pong;
  unsigned toplevels = 0;
  run_page(with_commands(), server.port(), window, [&](const App& app, gtk::GtkBackend& backend) {
    if (!server.wait_report(R"("case":"ready")")) return;
    // The two clicks land at two points in the 800 by 400 window, and each should give exactly one
    // request.
    EXPECT_TRUE(click("new-window-test", 200, 200));
    EXPECT_TRUE(eventually([&] { return count() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(click("new-window-test", 600, 200));
    EXPECT_TRUE(eventually([&] { return count() == 2; }, std::chrono::seconds(10)));
    // The page answers the ping with its current address, which shows it did not navigate away.
    app.emit_to("main", "ping", nullptr);
    pong = report_of(server.wait_report(R"("case":"pong")"));
    // Counts the visible top-level windows on the loop's thread; only the main window should be
    // there, so no new view was opened.
    toplevels = backend.on_main([] {
                  GList* list = gtk_window_list_toplevels();
                  unsigned n = 0;
                  for (GList* l = list; l; l = l->next) n += gtk_widget_get_visible(GTK_WIDGET(l->data));
                  g_list_free(list);
                  return n;
                }).value_or(0);
  });
  // The requested URLs are recorded in click order.
  EXPECT_EQ(asked, (std::vector<std::string>{"https://example.com/opened?x=1", "https://example.com/linked#y"}));
  EXPECT_EQ(pong["href"], fmt::format("http://localhost:{}/new-window.html", server.port()));
  EXPECT_EQ(toplevels, 1u);
}

}  // namespace
}  // namespace quintell::shell::testing
