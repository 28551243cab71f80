/*
 * Tests the semantic version support: parse_version accepts only major.minor.patch with optional
 * pre-release and build parts, ordering and equality follow the precedence shown in the table,
 * to_string reproduces the input, and strip_v removes leading v characters. The v helper parses
 * and records the error text when parsing fails.
 */
#include <gtest/gtest.h>

#include "quintell/semver.h"

using namespace quintell;

namespace {

Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().text();
  // value_or keeps the test running after a failed parse, so later expectations still report.
  return parsed.value_or(Version{});
}

// A pre-release sorts below its release, numeric identifiers compare by value even beyond 64 bits,
// numeric sorts below alphanumeric, and more fields sort higher. Build metadata also orders here,
// numerically, with build.2 below build.10.
TEST(Semver, OrdersAsSemanticVersioning) {
  // Each entry is lower than the next.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+build.1",    "1.0.0+build.2", "1.0.0+build.10", "1.0.1",
      "1.1.0-rc.1",  "1.1.0",         "1.1.1-beta.1",     "1.9.0",      "1.10.0",       "2.0.0-1",
      "2.0.0-99999999999999999999999", "2.0.0-100000000000000000000000", "2.0.0-a"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i])) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(v("1.1.0"), v("1.1.0"));
  // Build metadata takes part in equality, and its leading zeros count.
  EXPECT_NE(v("1.1.0+01"), v("1.1.0+1"));
}

TEST(Semver, RefusesWhatIsNotAVersion) {
  // Refused: fewer or more than three core parts, leading zeros in the core and in numeric
  // pre-release identifiers, empty parts or identifiers, characters outside the allowed set,
  // surrounding blanks, a leading v or minus, and a major part one past the largest 64-bit value.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-01",
                           "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a b", "a.b.c", "1.2.3 ", " 1.2.3", "v1.2.3",
                           "18446744073709551616.0.0", "-1.2.3", "1.-2.3"}) {
    EXPECT_FALSE(parse_version(text)) << text;
  }
  // The error quotes the input in backticks and says what form was expected.
  EXPECT_EQ(parse_version("1.2").error().text(), "invalid version `1.2`: expected major.minor.patch");
}

TEST(Semver, PrintsBackWhatItRead) {
  // Round trip keeps leading zeros in build metadata, and keeps the largest 64-bit major part.
  for (const char* text : {"0.0.0", "1.2.3", "18446744073709551615.0.1", "1.2.3-rc.1.x-y", "1.2.3+007.sha-5", "1.2.3-0+0"})
    EXPECT_EQ(v(text).to_string(), text);
}

TEST(Semver, StripsEveryLeadingV) {
  EXPECT_EQ(strip_v("v1.2.0"), "1.2.0");
  // Every leading v is removed, not just one.
  EXPECT_EQ(strip_v("vv1.2.0"), "1.2.0");
  EXPECT_EQ(strip_v("1.2.0"), "1.2.0");
  // A string made only of v characters becomes empty.
  EXPECT_EQ(strip_v("vvv"), "");
}

}  // namespace
