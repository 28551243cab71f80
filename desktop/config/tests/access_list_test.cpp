/*
 * Tests the shipped permission manifests, the access list resolved from the main capability, and
 * URL and label pattern matching. access() resolves the shipped capability against the shipped
 * manifests. The AccessList tests drive check with commands, window labels and page origins, and
 * expect every refusal to carry one fixed message. The Resolve tests swap in other permission
 * lists through capability_with, while the pattern tests exercise UrlPattern and LabelPattern
 * directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_config/access_list.h"
#include "desktop_config/build_settings.h"
#include "desktop_config/context.h"

namespace quintell::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The domains come from the build settings, so the expectations follow whatever the build
// configures.
const std::string web(build::web_domain);
const std::string maker(build::maker_domain);
const std::string preview(build::preview_domain);

// Listed in sorted order, the order in which command_manifest builds the allow permissions.
const std::vector<std::string> app_commands = {"dev_log",      "tray_update", "vcam_install",
                                               "vcam_start",   "vcam_status", "vcam_stop"};
// The list the access list is expected to iterate in: app commands keep bare names, while
// event-area commands appear as "plugin:event|<name>" and sort between "dev_log" and
// "tray_update".
const std::vector<std::string> page_commands = {"dev_log",    "plugin:event|listen", "plugin:event|unlisten",
                                                "tray_update", "vcam_install",       "vcam_start",
                                                "vcam_status", "vcam_stop"};

// EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros only work in functions
// returning void.
AccessList access() {
  auto list = resolve(main_remote_capability(), permission_manifests());
  EXPECT_TRUE(list) << list.error().text();
  return *list;
}

TEST(Manifests, AppManifestHasItsTwelvePermissions) {
  auto manifests = permission_manifests();
  std::vector<std::string> keys;
  for (const auto& m : manifests) keys.push_back(m.key);
  // Manifests must appear in exactly the order permission_manifests pushes them.
  EXPECT_THAT(keys, ElementsAre("__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                "core:path", "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                "opener", "process", "updater"));
  const Manifest& app = manifests[0];
  EXPECT_FALSE(app.default_set);
  EXPECT_TRUE(app.sets.empty());
  // Six commands, each with an allow and a deny, give twelve.
  ASSERT_EQ(app.permissions.size(), 12u);
  // The allow at i and the deny at i + 6 name the same command.
  for (std::size_t i = 0; i < 6; ++i) {
    std::string hyphens = app_commands[i];
    std::ranges::replace(hyphens, '_', '-');
    const Permission& allow = app.permissions[i];
    const Permission& deny = app.permissions[i + 6];
    EXPECT_EQ(allow.identifier, "allow-" + hyphens);
    EXPECT_THAT(allow.commands_allow, ElementsAre(app_commands[i]));
    EXPECT_TRUE(allow.commands_deny.empty());
    EXPECT_EQ(deny.identifier, "deny-" + hyphens);
    EXPECT_TRUE(deny.commands_allow.empty());
    EXPECT_THAT(deny.commands_deny, ElementsAre(app_commands[i]));
    EXPECT_FALSE(allow.scope || deny.scope);
  }
  // The core default set keeps its build order; it is not sorted.
  EXPECT_THAT(*manifests[1].default_set,
              ElementsAre("core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                          "core:tray:default"));
}

TEST(AccessList, EightCommandsEachWithTheSameSevenEntries) {
  AccessList list = access();
  std::vector<std::string> commands;
  for (const auto& [name, entries] : list.allowed) commands.push_back(name);
  EXPECT_EQ(commands, page_commands);
  // The capability grants no deny permission, so nothing is denied.
  EXPECT_TRUE(list.denied.empty());

  // One entry without a remote pattern for local pages, then the six remote patterns in the
  // capability's order.
  const std::vector<std::optional<std::string>> contexts = {
      std::nullopt,
      "https://" + maker + "/*",
      "https://www." + maker + "/*",
      "https://" + web + "/*",
      "https://www." + web + "/*",
      "https://*." + preview + "/*",
      "http://localhost:3000/*",
  };
  for (const auto& [name, entries] : list.allowed) {
    ASSERT_EQ(entries.size(), contexts.size()) << name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const AccessEntry& e = entries[i];
      EXPECT_EQ(e.remote ? std::optional(e.remote->text()) : std::nullopt, contexts[i]) << name << " entry " << i;
      ASSERT_EQ(e.windows.size(), 1u);
      EXPECT_EQ(e.windows[0].text(), "main");
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope);
    }
  }
}

struct Call {
  std::string origin;  // "local" or a page URL
  bool allowed;
};

// Only the exact text "local" is a local page; anything else, including "", becomes a remote page
// with that text.
PageOrigin origin_of(const std::string& text) {
  if (text == "local") return LocalPage{};
  return RemotePage{text};
}

TEST(AccessList, OriginsDecideForEveryPageCommand) {
  // Accepted: the default port written out, upper-case scheme or host, user info, query and
  // fragment, a zero-padded port, raw characters RFC 3986 lacks, and a percent-encoded host
  // letter. Refused: another scheme or port, a host that is neither exact nor a true subdomain,
  // look-alikes hidden in query, fragment or user info, an encoded "/" in the host, non-web URLs,
  // a bare domain, and "".
  const Call calls[] = {
      {"local", true},
      {"https://www." + web + "/streaming", true},  // the built-in service page
      {"https://" + web + "/", true},
      {"https://" + maker + "/account", true},
      {"https://www." + maker, true},
      {"https://www." + web + ":443/x?y=1#z", true},
      {"HTTPS://WWW." + web + "/streaming", true},
      {"https://user:pw@www." + web + "/", true},
      {"http://localhost:3000/", true},
      {"http://localhost:3000/deep/path?x#y", true},
      {"http://localhost:03000/", true},
      // The URL standard's form keeps these raw where RFC 3986 has none.
      {"https://www." + web + "/streaming?ids=[1,2]&a=b|c#/x^y{z}", true},
      {"http://localhost:3000/a|b[c]/100%zz", true},
      {"https://other.example/?ids=[1]#https://www." + web + "/", false},
      {"https://other.example#@www." + web + "/", false},
      {"http://localhost:8080/", false},
      {"http://localhost/", false},
      {"https://localhost:3000/", false},
      {"http://127.0.0.1:3000/", false},
      {"https://feature-12." + preview + "/", true},
      {"https://a.b." + preview + "/", true},
      {"http://feature-12." + preview + "/", false},
      {"https://" + preview + "/", false},
      {"https://x" + preview + "/", false},
      {"http://www." + web + "/streaming", false},
      {"https://www." + web + ":8443/", false},
      {"https://evil-www." + web + "/", false},
      {"https://" + web + ".evil.example/", false},
      {"https://www." + web + ".evil.example/streaming", false},
      {"https://www." + web + "@evil.example/", false},
      {"https://www." + web + "%2Fevil.example/", false},
      {"https://evil.example%2F.x." + preview + "/", false},  // a host no browser would report
      {"https://%77ww." + web + "/", true},                 // the same host, percent-encoded
      {"https://evil.example/?https://www." + web + "/", false},
      {"https://other.example/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"file:///index.html", false},
      {"www." + web, false},
      {"", false},
  };
  AccessList list = access();
  for (const auto& call : calls) {
    for (const auto& command : page_commands) {
      // The first "main" is the label the window test below varies.
      auto verdict = list.check(command, "main", "main", origin_of(call.origin));
      EXPECT_EQ(verdict.has_value(), call.allowed) << command << " from " << call.origin;
      if (!verdict) {
        // Every refusal, whatever its reason, carries the same message naming only the command.
        EXPECT_EQ(verdict.error().text(), "Command " + command + " not allowed by ACL");
      }
    }
  }
}

// Label matching is exact and case-sensitive, for remote and local origins alike.
TEST(AccessList, OnlyTheMainWindowMayCall) {
  AccessList list = access();
  const std::string page = "https://www." + web + "/streaming";
  EXPECT_TRUE(list.check("vcam_start", "main", "main", RemotePage{page}));
  for (std::string_view window : {"settings", "Main", "main2", ""}) {
    EXPECT_FALSE(list.check("vcam_start", window, "main", RemotePage{page})) << window;
    EXPECT_FALSE(list.check("plugin:event|listen", window, "main", LocalPage{})) << window;
  }
}

// Commands outside the granted eight are refused from both origins. These include emit and
// emit_to, which core:event's default set holds but the capability does not grant, as well as
// unknown names, an upper-case variant and "".
TEST(AccessList, NothingElseIsOpenToThePage) {
  AccessList list = access();
  const std::string page = "https://www." + web + "/streaming";
  for (std::string_view command :
       {"plugin:event|emit", "plugin:event|emit_to", "plugin:window|close", "plugin:window|create",
        "plugin:webview|create_webview", "plugin:app|version", "plugin:menu|new", "plugin:tray|set_icon",
        "plugin:path|resolve_directory", "plugin:image|from_path", "plugin:resources|close", "plugin:dialog|message",
        "plugin:opener|open_url", "plugin:process|exit", "plugin:process|restart", "plugin:updater|check",
        "no_such_command", "VCAM_START", ""}) {
    for (const PageOrigin& origin : {PageOrigin{LocalPage{}}, PageOrigin{RemotePage{page}}}) {
      auto verdict = list.check(command, "main", "main", origin);
      ASSERT_FALSE(verdict) << command;
      EXPECT_EQ(verdict.error().text(), "Command " + std::string(command) + " not allowed by ACL");
    }
  }
}

// Keeps the windows and remote URLs and replaces only the permissions.
Capability capability_with(std::vector<std::string> permissions) {
  Capability c = main_remote_capability();
  c.permissions = std::move(permissions);
  return c;
}

// "core:default" expands through the core manifest into each area's default set, so event emit and
// window show become allowed. "deny-vcam-start" lands in denied, and check refuses vcam_start even
// though "allow-vcam-start" is granted too.
TEST(Resolve, SetsExpandAndDeniesWin) {
  auto manifests = permission_manifests();
  auto list = resolve(capability_with({"core:default", "allow-vcam-start", "deny-vcam-start"}), manifests);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_TRUE(list->allowed.contains("plugin:event|emit"));
  EXPECT_TRUE(list->allowed.contains("plugin:window|show"));
  EXPECT_FALSE(list->allowed.contains("plugin:window|close"));  // not in the window area's default set
  EXPECT_FALSE(list->allowed.contains("plugin:dialog|message"));
  EXPECT_TRUE(list->denied.contains("vcam_start"));
  EXPECT_TRUE(list->check("plugin:event|emit", "main", "main", LocalPage{}));
  EXPECT_FALSE(list->check("vcam_start", "main", "main", LocalPage{}));
}

// Seven entries, local plus six remote, each carrying the permission's four-URL scope.
TEST(Resolve, ScopedPermissionCarriesItsScope) {
  auto list = resolve(capability_with({"opener:allow-default-urls"}), permission_manifests());
  ASSERT_TRUE(list);
  const auto& entries = list->allowed.at("plugin:opener|open_url");
  ASSERT_EQ(entries.size(), 7u);
  ASSERT_TRUE(entries[0].scope);
  EXPECT_EQ(entries[0].scope->allow.size(), 4u);
}

TEST(Resolve, BrokenCapabilityFails) {
  auto manifests = permission_manifests();
  struct Case {
    const char* name;
    Capability capability;
    const char* error;
  };
  Capability bad_url = main_remote_capability();
  // The space makes the host fail the domain check; the compile error surfaces through resolve.
  bad_url.remote_urls.push_back("https://exa mple.example/*");
  Capability bad_window = main_remote_capability();
  bad_window.windows = {"ma in"};
  const Case cases[] = {
      {"bad URL pattern", bad_url, "invalid URL pattern \"https://exa mple.example/*\""},
      {"bad window pattern", bad_window, "invalid label pattern \"ma in\""},
      {"unknown permission", capability_with({"core:event:allow-fly"}), "unknown permission \"core:event:allow-fly\""},
      {"unknown manifest", capability_with({"camera:allow-all"}), "unknown permission"},
  };
  for (const auto& c : cases) {
    auto list = resolve(c.capability, manifests);
    ASSERT_FALSE(list) << c.name;
    EXPECT_THAT(list.error().text(), HasSubstr(c.error)) << c.name;
  }

  // Sets "a" and "b" name each other, so expansion must stop with an error instead of looping.
  std::vector<Manifest> looping = {{"loop", std::nullopt, {}, {{"a", {"b"}}, {"b", {"a"}}}}};
  auto list = resolve(capability_with({"loop:a"}), looping);
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().text(), HasSubstr("nest too deep"));
}

TEST(UrlPattern, CompilesOnlyWhatItCanMatch) {
  for (const char* good : {"https://example.test/*", "https://*.example.test/*", "http://localhost:3000/*",
                           "https://example.test/exact", "HTTPS://Example.Test/*"})
    EXPECT_TRUE(UrlPattern::compile(good)) << good;
  // Rejected in turn: no "://", no path, user info, a port above 65535, an empty port, "*" inside
  // a label, two wildcard labels, a bare "*" host, a named part, a group, "*" before the path's
  // end, an IP literal, a digit-led scheme and an empty host.
  for (const char* bad : {"example.test/*", "https://example.test", "https://user@example.test/*",
                          "https://example.test:70000/*", "https://example.test:/*", "https://exa*mple.test/*",
                          "https://*.*.example.test/*", "https://*/*", "https://example.test/:id",
                          "https://example.test/(a|b)", "https://example.test/*/x", "https://[::1]/*", "1https://x/*",
                          "https:///*"})
    EXPECT_FALSE(UrlPattern::compile(bad)) << bad;
}

// An explicit 443 on https collapses to no port, so URLs with and without it match. A missing path
// parses as "/". Exact paths ignore the query but not extra segments.
TEST(UrlPattern, DefaultPortIsNoPort) {
  auto pattern = UrlPattern::compile("https://example.test:443/*");
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->matches(*PageUrl::parse("https://example.test/")));
  EXPECT_TRUE(pattern->matches(*PageUrl::parse("https://example.test")));
  EXPECT_FALSE(pattern->matches(*PageUrl::parse("https://example.test:444/")));
  auto exact = UrlPattern::compile("https://example.test/exact");
  EXPECT_TRUE(exact->matches(*PageUrl::parse("https://example.test/exact?q")));
  EXPECT_FALSE(exact->matches(*PageUrl::parse("https://example.test/exact/more")));
}

// "*" matches any run of characters, including none. Matching is case-sensitive and must cover the
// whole label, so "a*c" fails on "abcd".
TEST(LabelPattern, Globs) {
  struct Case { const char* pattern; const char* label; bool matches; };
  const Case cases[] = {
      {"main", "main", true},   {"main", "main2", false}, {"main", "mai", false},  {"main", "Main", false},
      {"*", "anything", true},  {"*", "", true},          {"a*c", "abbc", true},   {"a*c", "abcd", false},
      {"*-pane", "x-pane", true}, {"a*b*c", "aXbYbZc", true}, {"a*b*c", "acb", false},
  };
  for (const auto& c : cases) {
    auto p = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

}  // namespace
}  // namespace quintell::config
