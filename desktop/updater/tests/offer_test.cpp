/*
 * Tests offer_for_release, which combines a release manifest with the updater's config. The result
 * is empty when the release is not newer and an error when no platform entry fits. Otherwise it is
 * an offer carrying the version, notes, date, chosen platform key, download URL and signature.
 * Also checks how endpoint_url fills placeholders.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quintell/log.h"
#include "updater/offer.h"

using namespace quintell::updater;

namespace {

UpdaterConfig windows_config() {
  UpdaterConfig config;
  config.current_version = "1.1.0";
  config.platform = Platform{"windows", "x86_64", "nsis"};
  return config;
}

// A manifest that fails to read fails the test and yields a default ReleaseInfo, so the caller can
// carry on.
ReleaseInfo release(std::string_view manifest) {
  auto info = read_release_info(nlohmann::ordered_json::parse(manifest));
  EXPECT_TRUE(info) << info.error().text();
  return info.value_or(ReleaseInfo{});
}

std::string flat_manifest(std::string_view version) {
  return fmt::format(R"({{"version":"{}","url":"https://u.test/setup.exe","signature":"c2ln"}})", version);
}

// A leading v is ignored. A pre-release of 1.1.0 ranks below 1.1.0, a pre-release of 1.1.1 ranks
// above it, and 1.1.0 with build metadata is offered.
TEST(Offer, OnlyANewerVersionIsOffered) {
  struct Case {
    const char* manifest_version;
    bool offered;
  } cases[] = {{"1.1.0", false}, {"v1.1.0", false}, {"1.1.1-beta.1", true}, {"1.1.0-rc.1", false},
               {"1.0.9", false}, {"1.2.0", true},   {"1.1.0+build.1", true}};
  for (auto c : cases) {
    auto offer = offer_for_release(release(flat_manifest(c.manifest_version)), windows_config());
    ASSERT_TRUE(offer) << c.manifest_version << ": " << offer.error().text();
    EXPECT_EQ(offer->has_value(), c.offered) << c.manifest_version;
  }
}

TEST(Offer, CarriesWhatTheInstallNeeds) {
  auto offer = offer_for_release(
      release(R"({"version":"v1.2.0","notes":"n","pub_date":"2026-05-01T00:00:00Z",
                  "url":"https://u.test/setup.exe","signature":"c2ln"})"),
      windows_config());
  ASSERT_TRUE(offer && *offer);
  const auto& o = **offer;
  EXPECT_EQ(o.current_version, "1.1.0");
  EXPECT_EQ(o.version, "1.2.0");
  EXPECT_EQ(o.notes, "n");
  EXPECT_TRUE(o.date);
  EXPECT_EQ(o.platform_key, "windows-x86_64-nsis");
  EXPECT_EQ(o.download_url, "https://u.test/setup.exe");
  EXPECT_EQ(o.signature, "c2ln");
  EXPECT_EQ(o.config.current_version, "1.1.0");
}

// Keys are tried from target-arch-bundle down to target-arch, and each attempt is logged. The
// search stops at the first hit, and an entry for another bundle type never matches. Without a
// bundle type, only target-arch is tried.
TEST(Offer, ChoosesThePlatformEntry) {
  auto entry = [](const char* key) {
    return fmt::format(R"("{}":{{"url":"https://u.test/{}","signature":"s"}})", key, key);
  };
  struct Case {
    std::string platforms;
    Platform platform;
    std::string chosen;  // empty: the fallback error
    std::vector<std::string> searched;
  } cases[] = {
      {entry("windows-x86_64"), {"windows", "x86_64", "nsis"}, "windows-x86_64",
       {"windows-x86_64-nsis", "windows-x86_64"}},
      {entry("windows-x86_64") + "," + entry("windows-x86_64-nsis"), {"windows", "x86_64", "nsis"},
       "windows-x86_64-nsis", {"windows-x86_64-nsis"}},
      {entry("windows-x86_64-msi"), {"windows", "x86_64", "nsis"}, "", {"windows-x86_64-nsis", "windows-x86_64"}},
      {entry("linux-x86_64") + "," + entry("windows-x86_64"), {"linux", "x86_64", std::nullopt}, "linux-x86_64",
       {"linux-x86_64"}},
  };
  for (const auto& c : cases) {
    quintell::log::Capture capture;
    auto config = windows_config();
    config.platform = c.platform;
    auto offer = offer_for_release(release(R"({"version":"1.2.0","platforms":{)" + c.platforms + "}}"), config);
    std::vector<std::string> searched;
    for (const auto& m : capture.messages(log_target)) searched.push_back(m);
    std::vector<std::string> expected_lines;
    for (const auto& key : c.searched) expected_lines.push_back("Searching for updater target '" + key + "' in release data");
    EXPECT_EQ(searched, expected_lines) << c.platforms;
    if (c.chosen.empty()) {
      ASSERT_FALSE(offer) << c.platforms;
      EXPECT_EQ(offer.error().text(),
                "None of the fallback platforms `windows-x86_64-nsis, windows-x86_64` were found in the response "
                "`platforms` object");
    } else {
      ASSERT_TRUE(offer && *offer) << c.platforms;
      EXPECT_EQ((*offer)->platform_key, c.chosen);
      EXPECT_EQ((*offer)->download_url, "https://u.test/" + c.chosen);
    }
  }
}

// A flat manifest is taken as the entry for the first key searched, so only one lookup is logged.
TEST(Offer, TheFlatFormMatchesTheFirstKey) {
  quintell::log::Capture capture;
  auto offer = offer_for_release(release(flat_manifest("1.2.0")), windows_config());
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->platform_key, "windows-x86_64-nsis");
  EXPECT_EQ(capture.messages(log_target).size(), 1u);
}

// Placeholders are filled both as {{name}} and in percent-encoded form. An endpoint without
// placeholders is kept as is, and text that is not a URL is an error.
TEST(EndpointUrl, FillsBothPlaceholderSpellings) {
  auto config = windows_config();
  struct Case {
    const char* endpoint;
    const char* url;
  } cases[] = {
      {"https://u.test/latest.json", "https://u.test/latest.json"},
      {"https://u.test/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}",
       "https://u.test/windows/x86_64/1.1.0/nsis"},
      {"https://u.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D&b=%7B%7Bbundle_type%7D%7D",
       "https://u.test/windows-x86_64?v=1.1.0&b=nsis"},
  };
  for (auto c : cases) EXPECT_EQ(endpoint_url(c.endpoint, config).value_or("error"), c.url);
  EXPECT_FALSE(endpoint_url("not a url", config));
}

}  // namespace
