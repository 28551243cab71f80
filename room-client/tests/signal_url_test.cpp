/*
 * Checks how build_signal_url turns a server address into the parts of a signalling request:
 * whether it is secure, the host, port, Host header, and a target made of a path ending in "/rtc"
 * plus a query. It also checks that resume_signal_url extends such a request for a resume and that
 * addresses which are not servers are refused with an error.
 */
#include "signal_url.h"

#include <gtest/gtest.h>

namespace room_client {
namespace {

// Port and Host header are strings; path is compared with the query cut off.
struct UrlCase {
  const char* input;
  bool secure;
  const char* host;
  const char* port;
  const char* host_header;
  const char* path;
};

class SignalUrlForms : public ::testing::TestWithParam<UrlCase> {};

TEST_P(SignalUrlForms, PointsAtTheRtcEndpoint) {
  const auto& c = GetParam();
  auto url = build_signal_url(c.input, true, ClientInfo{.version = "1.1.0", .os_version = "6.1"});
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(url->secure, c.secure);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->host_header, c.host_header);
  // Only the part before the first '?' is compared; the query is checked by the tests below.
  EXPECT_EQ(url->target.substr(0, url->target.find('?')), c.path);
}

// An absent port becomes 443 when secure and 80 when not, and the Host header carries a port only
// when the address gives one. Trailing slashes fold into a single "/" before "rtc", and an IPv6
// host has no brackets in host but keeps them in the header.
INSTANTIATE_TEST_SUITE_P(
    Forms, SignalUrlForms,
    ::testing::Values(UrlCase{"ws://127.0.0.1:7880", false, "127.0.0.1", "7880", "127.0.0.1:7880", "/rtc"},
                      UrlCase{"wss://live.example.com", true, "live.example.com", "443", "live.example.com", "/rtc"},
                      UrlCase{"wss://live.example.com/", true, "live.example.com", "443", "live.example.com", "/rtc"},
                      UrlCase{"https://live.example.com/base", true, "live.example.com", "443", "live.example.com",
                              "/base/rtc"},
                      UrlCase{"http://live.example.com:8080/base/", false, "live.example.com", "8080",
                              "live.example.com:8080", "/base/rtc"},
                      UrlCase{"http://live.example.com/a/b//", false, "live.example.com", "80", "live.example.com",
                              "/a/b/rtc"},
                      UrlCase{"ws://[::1]:7880/", false, "::1", "7880", "[::1]:7880", "/rtc"}));

TEST(SignalUrl, CarriesProtocolAndClientInfo) {
  // The second argument sets auto_subscribe to 0 or 1; the address's own query is kept and its
  // fragment dropped.
  auto url = build_signal_url("https://h/base?region=eu#frag", false,
                              ClientInfo{.version = "1.1.0", .os_version = "6.1"});
  ASSERT_TRUE(url);
  const auto& t = url->target;
  for (const char* expected : {"region=eu", "protocol=16", "auto_subscribe=0", "adaptive_stream=0", "sdk=cpp",
                               "version=1.1.0", "os=linux", "os_version=6.1"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << " missing from " << t;
  EXPECT_EQ(t.find("frag"), std::string::npos);
  auto on = build_signal_url("ws://h", true, {});
  ASSERT_TRUE(on);
  EXPECT_NE(on->target.find("auto_subscribe=1"), std::string::npos);
}

TEST(SignalUrl, ResumeAddsTheFlagsAndKeepsTheRest) {
  auto url = build_signal_url("https://h:8443/base?region=eu", true, ClientInfo{.version = "1.1.0", .os_version = "6.1"});
  ASSERT_TRUE(url);
  // A resume appends "&reconnect=1&sid=" and the sid to the full target and leaves the security
  // and Host header as they were.
  auto resume = resume_signal_url(*url, "PA_abc");
  EXPECT_EQ(resume.target, url->target + "&reconnect=1&sid=PA_abc");
  EXPECT_EQ(resume.host_header, "h:8443");
  EXPECT_TRUE(resume.secure);
}

TEST(SignalUrl, RefusesWhatIsNotAServerAddress) {
  for (const char* bad : {"", "live.example.com", "ftp://live.example.com", "ws:///rtc", "not a url"}) {
    auto url = build_signal_url(bad, true, {});
    EXPECT_FALSE(url) << bad;
  }
  // Of the refused forms, an unknown scheme is checked for its exact message.
  auto scheme = build_signal_url("ftp://h", true, {});
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().text(), "the server URL must start with ws://, wss://, http:// or https://");
}

}  // namespace
}  // namespace room_client
