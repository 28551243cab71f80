/*
 * Checks how the address the window loads is chosen. When nothing is set, parse_web_url gives the
 * built-in address: the build's web domain under www, with path /streaming. It takes any text the
 * URL standard parses as absolute and keeps that text unchanged, and it refuses the rest with a
 * message naming the variable. web_url reads the value from the environment and treats a value
 * that is not valid UTF-8 as unset; valid_utf8 is also tested on its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/web_url.h"
#include "desktop_config/build_settings.h"

namespace quintell::desktop {
namespace {

const std::string builtin_host = "www." + std::string(config::build::web_domain);

TEST(WebUrl, BuiltInAddressWhenUnset) {
  auto url = parse_web_url(std::nullopt);
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(url->text, "https://" + builtin_host + "/streaming");
  // host_debug writes the host as Some with the host in quotes, or None for a URL without a host.
  EXPECT_EQ(url->host_debug(), "Some(\"" + builtin_host + "\")");
}

// Any address that the URL standard (and so the web view) takes as an absolute URL is taken,
// and handed to the window as it is; the log names the host as the standard writes it.
TEST(WebUrl, AnyAbsoluteUrlIsTaken) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:3000/", R"(Some("localhost"))"},
      {"HTTP://LOCALHOST:3000/", R"(Some("localhost"))"},
      {"http://127.0.0.1:3000/x?y#z", R"(Some("127.0.0.1"))"},
      {"http://[::1]:3000/", R"(Some("[::1]"))"},
      {"ftp://files.example/a", R"(Some("files.example"))"},
      {"mailto:someone@example.com", "None"},
      {"data:text/html,<p>\"hi\"</p>", "None"},
      {"file:///tmp/page.html", "None"},
      {"http://localhost:3000/a[1]?ids[]=1", R"(Some("localhost"))"},
      {"http://localhost:3000/100%", R"(Some("localhost"))"},
      {"http://localhost:3000/#a#b", R"(Some("localhost"))"},
      {"http://localhost:3000/a b?q={x}|y#^`", R"(Some("localhost"))"},
      {"http://b\xc3\xbc" "cher.example/", R"(Some("xn--bcher-kva.example"))"},
      {"https://h.example/caf\xc3\xa9", R"(Some("h.example"))"},
      {"http:\\\\localhost:3000\\app", R"(Some("localhost"))"},
      {" https://www.pelmora.example/", R"(Some("www.pelmora.example"))"},
      {"https://www.pelmora.example/ ", R"(Some("www.pelmora.example"))"},
  };
  for (const auto& [text, host] : cases) {
    auto url = parse_web_url(text);
    ASSERT_TRUE(url) << text << ": " << url.error().text();
    // The stored text is the input itself, even with an upper-case scheme, backslashes or
    // surrounding spaces; only host_debug shows the normalised host.
    EXPECT_EQ(url->text, text);
    EXPECT_EQ(url->host_debug(), host) << text;
  }
}

TEST(WebUrl, EmptyOrRelativeOrMalformedStopsWithItsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "QUINTELL_WEB_URL must be a URL: relative URL without a base"},
      {"/streaming", "QUINTELL_WEB_URL must be a URL: relative URL without a base"},
      {"streaming?x=1", "QUINTELL_WEB_URL must be a URL: relative URL without a base"},
      {"https://exa mple.com/", "QUINTELL_WEB_URL must be a URL: invalid URL syntax"},
      {"http://256.0.0.1/", "QUINTELL_WEB_URL must be a URL: invalid URL syntax"},
      {"http://localhost:99999/", "QUINTELL_WEB_URL must be a URL: invalid URL syntax"},
      {"http://[::1/", "QUINTELL_WEB_URL must be a URL: invalid URL syntax"},
  };
  for (const auto& [text, error] : cases) {
    auto url = parse_web_url(text);
    ASSERT_FALSE(url) << text;
    // Each refusal is the variable's name followed by the parser's reason.
    EXPECT_EQ(url.error().text(), error) << text;
  }
}

TEST(WebUrl, ReadsTheVariableAndFallsBackOnInvalidUnicode) {
  const std::string builtin = "https://" + builtin_host + "/streaming";
  ::unsetenv("QUINTELL_WEB_URL");
  EXPECT_EQ(web_url()->text, builtin);

  ::setenv("QUINTELL_WEB_URL", "http://localhost:3000/app", 1);
  EXPECT_EQ(web_url()->text, "http://localhost:3000/app");

  ::setenv("QUINTELL_WEB_URL", "", 1);  // set, though empty
  // An empty value is not treated as unset: it is parsed and refused as relative.
  EXPECT_FALSE(web_url());

  ::setenv("QUINTELL_WEB_URL", "http://localhost:3000/\xff", 1);
  // A value that is not valid UTF-8 falls back to the built-in address instead of failing.
  EXPECT_EQ(web_url()->text, builtin);
  ::unsetenv("QUINTELL_WEB_URL");
}

TEST(WebUrl, Utf8Validation) {
  EXPECT_TRUE(valid_utf8("plain"));
  EXPECT_TRUE(valid_utf8("\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80"));  // é … 😀
  for (std::string_view bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x80"})
    EXPECT_FALSE(valid_utf8(bad)) << testing::PrintToString(std::string(bad));
}

}  // namespace
}  // namespace quintell::desktop
