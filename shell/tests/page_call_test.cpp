// A page's command call: the permissions check first, then the arguments, then the handler,
// and exactly one answer whatever the handler does.
#include <gtest/gtest.h>

#include <atomic>

#include "fixture.h"
#include "quintell/testing/eventually.h"

namespace quintell::shell::testing {
namespace {

// Answers "vcam_status" with a fixed value and "vcam_start" with its arguments, leaves
// "vcam_stop" unanswered and answers "dev_log" more than once; everything else is unhandled.
Builder echo_builder(std::atomic<int>* handled = nullptr) {
  Builder builder;
  // Returning true means the handler took the command. Returning true without answering ends as
  // "ended without an answer", and returning false ends as "command … not found".
  builder.invoke_handler([handled](const App&, Invocation call) {
    // Counts every call that reached the handler, so tests can show that refused calls never got
    // this far.
    if (handled) ++*handled;
    if (call.command() == "vcam_status") {
      call.resolve({{"vcam", {{"state", "idle"}}}});
      return true;
    }
    if (call.command() == "vcam_start") {
      auto url = argument<std::string>(call, "wsUrl");
      // The comma expression answers with the argument error and still returns true, because the
      // command was taken.
      if (!url) return call.reject(url.error().text()), true;
      auto token = argument<std::string>(call, "token");
      if (!token) return call.reject(token.error().text()), true;
      call.resolve(Json::array({*url, *token}));
      return true;
    }
    if (call.command() == "vcam_stop") return true;  // never answers
    if (call.command() == "dev_log") {
      call.resolve(1);
      call.resolve(2);
      // Only the first answer reaches the page. The later resolve and reject are not delivered,
      // and answers_after_the_first stays 0.
      call.reject("late");
      return true;
    }
    return false;
  });
  return builder;
}

TEST(PageCall, OnlyTheMainWindowOnAnAllowedPageReachesTheHandler) {
  std::atomic<int> handled = 0;
  RunningApp running(echo_builder(&handled));
  struct Case {
    const char* window;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "http://localhost:3000/", true},
      {"main", "http://localhost:3000/deep/page?x=1#y", true},
      {"main", "quintell://localhost/index.html", true},
      {"main", "QUINTELL://localhost/", true},
      {"main", "https://www.pelmora.example/streaming", true},
      {"main", "https://any.preview.example/", true},
      {"main", "http://localhost:3001/", false},
      {"main", "https://localhost:3000/", false},
      {"main", "http://127.0.0.1:3000/", false},
      {"main", "http://preview.example/", false},
      {"main", "https://evil.example/", false},
      {"main", "about:blank", false},
      {"main", "", false},
      {"other", "http://localhost:3000/", false},
      {"Main", "http://localhost:3000/", false},
  };
  int expected_handled = 0;
  for (const auto& c : cases) {
    auto answer = running.backend->call(c.window, c.url, "vcam_status");
    if (c.allowed) {
      ++expected_handled;
      EXPECT_TRUE(answer.ok) << c.window << " " << c.url << ": " << answer.text;
      EXPECT_EQ(answer.text, R"({"vcam":{"state":"idle"}})");
    } else {
      EXPECT_FALSE(answer.ok) << c.window << " " << c.url;
      EXPECT_EQ(answer.text, "Command vcam_status not allowed by ACL") << c.window << " " << c.url;
    }
  }
  // The handler ran exactly once per allowed case; refused calls never reached it.
  EXPECT_EQ(handled.load(), expected_handled);
}

TEST(PageCall, UnknownCommandsAreRefusedBeforeTheHandler) {
  std::atomic<int> handled = 0;
  RunningApp running(echo_builder(&handled));
  // Only exact command names pass: a different case, a trailing space, an empty name and plugin
  // commands not granted here are all refused.
  for (const char* command : {"VCAM_STATUS", "vcam_status ", "nope", "plugin:event|emit", "plugin:opener|open_url",
                              "plugin:process|exit", ""}) {
    auto answer = running.backend->call("main", allowed_page, command);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, std::string("Command ") + command + " not allowed by ACL");
  }
  EXPECT_EQ(handled.load(), 0);
}

TEST(PageCall, AnAllowedCommandTheHandlerDoesNotTakeIsNotFound) {
  RunningApp running(echo_builder());
  // tray_update passes the check, but the handler returns false for it, so the answer is "not
  // found" rather than an ACL refusal.
  auto answer = running.backend->call("main", allowed_page, "tray_update", {{"state", nullptr}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "command tray_update not found");
}

TEST(PageCall, ArgumentsNameTheCommandAndTheKey) {
  RunningApp running(echo_builder());
  auto& backend = *running.backend;
  EXPECT_EQ(backend.call("main", allowed_page, "vcam_start", {{"wsUrl", "ws://x"}, {"token", "t"}}).text,
            R"(["ws://x","t"])");
  struct Case {
    Json args;
    const char* error;
  };
  // Key names are case-sensitive, so "wsurl" counts as missing, and null is not a string. wsUrl is
  // read before token, so when both are wrong only wsUrl is named.
  const Case cases[] = {
      {{{"wsUrl", "ws://x"}}, "invalid argument `token` of command vcam_start: missing"},
      {{{"wsUrl", 5}, {"token", 7}}, "invalid argument `wsUrl` of command vcam_start: expected a string, found number"},
      {{{"wsurl", "ws://x"}, {"token", "t"}}, "invalid argument `wsUrl` of command vcam_start: missing"},
      {{{"wsUrl", nullptr}, {"token", "t"}}, "invalid argument `wsUrl` of command vcam_start: expected a string, found null"},
  };
  for (const auto& c : cases) {
    auto answer = backend.call("main", allowed_page, "vcam_start", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error) << c.args.dump();
  }
}

TEST(PageCall, ArgumentsThatAreNoObjectOrTooDeepAreRefusedBeforeTheHandler) {
  std::atomic<int> handled = 0;
  RunningApp running(echo_builder(&handled));
  auto& backend = *running.backend;
  // 5000 nested arrays, well past the 128-level limit. They must be refused with the depth
  // message, not a generic parse error.
  std::string deep = "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  struct Case {
    std::string text;
    const char* starts_with;
  };
  const Case cases[] = {
      {"[1,2]", "invalid arguments of command vcam_status: expected an object, found array"},
      {"\"x\"", "invalid arguments of command vcam_status: expected an object, found string"},
      {"{\"a\":", "invalid arguments of command vcam_status: parse error"},
      {"{} {}", "invalid arguments of command vcam_status: parse error"},
      {"{\"a\":\"\\ud800\"}", "invalid arguments of command vcam_status: parse error"},
      {deep, "invalid arguments of command vcam_status: nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    // call_text sends the raw argument text, where call sends a Json value, so malformed input can
    // be tested.
    auto answer = backend.call_text("main", allowed_page, "vcam_status", c.text);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with(c.starts_with)) << answer.text;
  }
  EXPECT_EQ(handled.load(), 0);
  // No arguments at all are an empty object.
  EXPECT_TRUE(backend.call_text("main", allowed_page, "vcam_status", "null").ok);
  // A refused page learns nothing about its arguments.
  EXPECT_EQ(backend.call_text("main", "http://127.0.0.1:3000/", "vcam_status", "[").text,
            "Command vcam_status not allowed by ACL");
}

TEST(PageCall, EveryCallIsAnsweredExactlyOnce) {
  RunningApp running(echo_builder());
  auto& backend = *running.backend;
  auto silent = backend.call("main", allowed_page, "vcam_stop");
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.text, "command vcam_stop ended without an answer");
  auto twice = backend.call("main", allowed_page, "dev_log", {{"msg", "x"}});
  EXPECT_TRUE(twice.ok);
  EXPECT_EQ(twice.text, "1");
  EXPECT_EQ(backend.answers_after_the_first(), 0);
}

TEST(PageCall, ATaskAnswersFromAWorkerThread) {
  Builder builder;
  builder.invoke_handler([](const App& app, Invocation call) {
    // A parameter, not a capture: the lambda is gone before the coroutine runs.
    app.spawn([](Invocation call) -> Task<void> {
      // The invalid byte 0xff comes back as the UTF-8 replacement character, bytes ef bf bd.
      call.resolve(std::string("from a task \xff"));
      co_return;
    }(call));
    return true;
  });
  RunningApp running(std::move(builder));
  auto answer = running.backend->call("main", allowed_page, "vcam_start");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value(), "from a task \xef\xbf\xbd");
}

TEST(PageCall, ListeningIsJudgedLikeACommand) {
  std::atomic<int> handled = 0;
  RunningApp running(echo_builder(&handled));
  auto& backend = *running.backend;
  for (const char* command : {"plugin:event|listen", "plugin:event|unlisten"}) {
    // listen and unlisten never reach the handler, but they get the same page check and need an
    // event argument. "a b", with its space, is not an event name.
    EXPECT_TRUE(backend.call("main", allowed_page, command, {{"event", "vcam-status"}}).ok);
    EXPECT_EQ(backend.call("main", "http://localhost:8080/", command, {{"event", "vcam-status"}}).text,
              std::string("Command ") + command + " not allowed by ACL");
    EXPECT_EQ(backend.call("main", allowed_page, command).text,
              std::string("invalid argument `event` of command ") + command + ": missing");
    EXPECT_EQ(backend.call("main", allowed_page, command, {{"event", "a b"}}).text,
              std::string("invalid argument `event` of command ") + command + ": not an event name");
  }
  EXPECT_EQ(handled.load(), 0);
}

// A local-scheme target is allowed only when the application navigates or the page it leaves is
// itself local. Every other target in these cases is allowed from any page. The upper-case scheme
// and the form without "//" are still judged local.
TEST(PageCall, OnlyTheApplicationOrALocalPageOpensALocalPage) {
  struct Case {
    const char* to;
    const char* from;
    bool by_application;
    bool allowed;
  };
  const Case cases[] = {
      {"quintell://localhost/", "", true, true},
      {"quintell://localhost/", "https://www.pelmora.example/streaming", true, true},
      {"quintell://localhost/", "quintell://localhost/index.html", false, true},
      {"quintell://localhost/", "http://localhost:3001/", false, false},
      {"QUINTELL://localhost/", "http://localhost:3000/", false, false},
      {"quintell:index.html", "https://evil.example/", false, false},
      {"quintell://localhost/", "", false, false},
      {"quintell://localhost/", "about:blank", false, false},
      {"https://evil.example/", "quintell://localhost/", false, true},
      {"http://localhost:3001/", "http://localhost:3000/", false, true},
      {"about:blank", "https://evil.example/", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(navigation_allowed(c.to, c.from, c.by_application), c.allowed)
        << c.from << " -> " << c.to << (c.by_application ? " by the application" : "");
}

}  // namespace
}  // namespace quintell::shell::testing
