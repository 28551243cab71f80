/*
 * Tests reading an update response: parse_json_body turns text into JSON with a nesting bound, and
 * read_release_info maps it to a ReleaseInfo. That covers the version, the flat url and signature,
 * the platforms map, optional notes and pub_date, and the error text for each kind of mismatch.
 * parse_rfc3339, used for pub_date, is checked on its own with accepted and refused forms.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "updater/release_info.h"

using namespace quintell::updater;
using Json = nlohmann::ordered_json;

namespace {

// Every body passed here is meant to be valid JSON, so a parse failure is flagged before its error
// is passed on.
quintell::Result<ReleaseInfo> read(std::string_view text) {
  auto json = parse_json_body(text);
  EXPECT_TRUE(json) << text;
  if (!json) return std::unexpected(json.error());
  return read_release_info(*json);
}

constexpr const char* asset = R"({"url":"https://u.test/a.exe","signature":"c2ln"})";

TEST(ReleaseInfo, ReadsTheVersionWithoutLeadingVs) {
  // Any number of leading v's is stripped, and name stands in for a missing version.
  for (const char* manifest : {R"({"version":"v1.2.0","url":"https://u.test/a","signature":"s"})",
                               R"({"version":"vv1.2.0","url":"https://u.test/a","signature":"s"})",
                               R"({"name":"1.2.0","url":"https://u.test/a","signature":"s"})",
                               R"({"name":"v1.2.0","url":"https://u.test/a","signature":"s"})"}) {
    auto info = read(manifest);
    ASSERT_TRUE(info) << manifest << ": " << info.error().text();
    EXPECT_EQ(info->version.to_string(), "1.2.0") << manifest;
  }
}

// The deep case overflowed the stack: the reader copies a nested value when the object around it grows.
TEST(ReleaseInfo, NestingIsBounded) {
  // The object counts as one level and wraps depth - 1 arrays around inner. So
  // nested(max_json_depth) sits exactly at the bound, which is 64 going by the message.
  auto nested = [](int depth, std::string_view inner = "1") {
    return R"({"extra":)" + std::string(depth - 1, '[') + std::string(inner) + std::string(depth - 1, ']') +
           R"(,"version":"1.2.0","url":"https://u.test/a","signature":"s"})";
  };
  const std::string too_deep = "the update response nests deeper than 64 levels";
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: read
  } cases[] = {
      {"at the bound", nested(max_json_depth), ""},
      {"one past the bound", nested(max_json_depth + 1), too_deep},
      {"a hundred kilobytes deep", nested(100 * 1024), too_deep},
      {"brackets inside strings do not count", nested(max_json_depth, R"("[{\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[")"), ""},
      {"an unclosed opening", std::string(200 * 1024, '['), too_deep},
  };
  // Too deep fails inside parse_json_body, before read_release_info runs. 200 KiB of unclosed
  // brackets report depth, not the missing closing.
  for (const auto& c : cases) {
    auto json = parse_json_body(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(json) << c.name << ": " << json.error().text();
      EXPECT_TRUE(read_release_info(*json)) << c.name;
    } else {
      EXPECT_EQ(json ? "read" : json.error().text(), c.error) << c.name;
    }
  }
}

// With platforms present, the flat url and signature are not read, so a bad URL and a number there
// do not matter.
TEST(ReleaseInfo, PlatformsWinOverTheFlatForm) {
  auto info = read(std::string(R"({"version":"1.2.0","url":"not a url","signature":7,"platforms":{"windows-x86_64":)") +
                   asset + "}}");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_FALSE(info->flat);
  ASSERT_TRUE(info->platforms);
  ASSERT_EQ(info->platforms->size(), 1u);
  EXPECT_EQ(info->platforms->at("windows-x86_64").url, "https://u.test/a.exe");
  EXPECT_EQ(info->platforms->at("windows-x86_64").signature, "c2ln");
}

// Unknown members are ignored. pub_date is converted to UTC, so 12:00 at +02:00 becomes 10:00.
TEST(ReleaseInfo, ReadsTheFlatFormAndOptionalMembers) {
  auto info = read(R"({"version":"1.2.0","notes":"Faster","pub_date":"2026-05-01T12:00:00+02:00",
                       "url":"https://u.test/a.exe","signature":"c2ln","unknown":[1,2]})");
  ASSERT_TRUE(info) << info.error().text();
  ASSERT_TRUE(info->flat);
  EXPECT_EQ(info->flat->url, "https://u.test/a.exe");
  EXPECT_EQ(info->notes, "Faster");
  using namespace std::chrono;
  EXPECT_EQ(info->pub_date, Timestamp{sys_days{2026y / May / 1} + 10h});
}

// Messages name the field and, inside platforms, its path. An empty expected text only asks for
// failure, as for the URL ::.
TEST(ReleaseInfo, SaysWhyAManifestDoesNotFit) {
  struct Case {
    std::string manifest;
    std::string error;
  } cases[] = {
      {R"({"url":"https://u.test/a","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://u.test/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://u.test/a","signature":"s","pub_date":"2026-13-01T00:00:00Z"})",
       "invalid value for `pub_date`: the month is out of range"},
      {R"({"version":1,"url":"https://u.test/a","signature":"s"})",
       "invalid type number for `version`, expected a string"},
      {R"({"version":"1.2","url":"https://u.test/a","signature":"s"})",
       "invalid version `1.2`: expected major.minor.patch"},
      {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://u.test/a"}}})",
       "missing field `signature` in `platforms.windows-x86_64`"},
      {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"::","signature":"s"}}})", ""},
      {R"({"version":"1.2.0","platforms":[]})", "invalid type array for `platforms`, expected an object"},
      {R"(["1.2.0"])", "invalid type array, expected an object"},
  };
  for (const auto& c : cases) {
    auto info = read(c.manifest);
    ASSERT_FALSE(info) << c.manifest;
    if (!c.error.empty()) {
      EXPECT_EQ(info.error().text(), c.error) << c.manifest;
    }
  }
}

TEST(ReleaseInfo, BodiesThatAreNotJsonAreAnErrorOfTheirOwn) {
  // Empty text, markup, a cut object and trailing text after a complete value are all refused.
  for (const char* body : {"", "<html>", "{\"version\":", "{} trailing"}) EXPECT_FALSE(parse_json_body(body)) << body;
}

TEST(Rfc3339, ReadsDateTimesAsUtc) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    Timestamp expected;
  } cases[] = {
      {"2026-05-01T12:00:00Z", Timestamp{sys_days{2026y / May / 1} + 12h}},
      {"2026-05-01t12:00:00z", Timestamp{sys_days{2026y / May / 1} + 12h}},
      {"2026-05-01T12:00:00.25-01:30", Timestamp{sys_days{2026y / May / 1} + 13h + 30min + 250ms}},
      {"2024-02-29T23:59:60Z", Timestamp{sys_days{2024y / February / 29} + 23h + 59min + 59s}},
      {"2026-01-01T00:30:00+01:00", Timestamp{sys_days{2025y / December / 31} + 23h + 30min}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  // Refused: no time or no offset, 29 February in a common year, a space separator, hour 24, a
  // point without digits, an offset without a colon, trailing text and a two-digit year.
  for (const char* bad : {"", "2026-05-01", "2026-05-01T12:00:00", "2023-02-29T00:00:00Z", "2026-05-01 12:00:00Z",
                          "2026-05-01T24:00:00Z", "2026-05-01T12:00:00.Z", "2026-05-01T12:00:00+0100",
                          "2026-05-01T12:00:00Zjunk", "26-05-01T12:00:00Z"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

}  // namespace
