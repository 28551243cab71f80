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
  EXPECT_EQ(url->host_debug(), "Some(\"" + builtin_host + "\")");
}

// Any absolute URL is taken as it is; characters that the URL standard accepts raw after the
// host but RFC 3986 does not are written percent-encoded, as the standard writes them.
TEST(WebUrl, AnyAbsoluteUrlIsTaken) {
  struct Case {
    const char* text;
    const char* written;  // null: unchanged
    const char* host;
  };
  const Case cases[] = {
      {"http://localhost:3000/", nullptr, R"(Some("localhost"))"},
      {"http://127.0.0.1:3000/x?y#z", nullptr, R"(Some("127.0.0.1"))"},
      {"http://[::1]:3000/", nullptr, R"(Some("[::1]"))"},
      {"ftp://files.example/a", nullptr, R"(Some("files.example"))"},
      {"mailto:someone@example.com", nullptr, "None"},
      {"data:text/html,hi", nullptr, "None"},
      {"file:///tmp/page.html", nullptr, "None"},
      {"http://localhost:3000/a b?q={x}|y#^`", "http://localhost:3000/a%20b?q=%7Bx%7D%7Cy#%5E%60", R"(Some("localhost"))"},
      {"data:text/html,<p>\"hi\"</p>", "data:text/html,%3Cp%3E%22hi%22%3C/p%3E", "None"},
      {"https://h.example/caf\xc3\xa9", "https://h.example/caf%C3%A9", R"(Some("h.example"))"},
  };
  for (const auto& c : cases) {
    auto url = parse_web_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error().text();
    EXPECT_EQ(url->text, c.written ? c.written : c.text);
    EXPECT_EQ(url->host_debug(), c.host) << c.text;
  }
}

TEST(WebUrl, EmptyOrRelativeOrMalformedStopsWithItsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "QUINTELL_WEB_URL must be a URL: relative URL without a base"},
      {"/streaming", "QUINTELL_WEB_URL must be a URL: relative URL without a base"},
      {" https://www.pelmora.example/", "QUINTELL_WEB_URL must be a URL: invalid URL syntax"},
      {"https://exa mple.com/", "QUINTELL_WEB_URL must be a URL: invalid URL syntax"},
  };
  for (const auto& [text, error] : cases) {
    auto url = parse_web_url(text);
    ASSERT_FALSE(url) << text;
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
  EXPECT_FALSE(web_url());

  ::setenv("QUINTELL_WEB_URL", "http://localhost:3000/\xff", 1);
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
