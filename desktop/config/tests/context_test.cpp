/*
 * Builds the application context from the compiled assets and checks what it carries: the app
 * configuration, package details, page scripts, permission manifests, updater plugin settings and
 * the default window icon. Most tests use build, which goes through context_entry. The
 * missing-icon test calls generate_context with an icon loader that fails, to see the warning
 * logged and the icon left out. The rest check the addresses made from build settings, the icon
 * size chosen from system metrics, and the rejection of a corrupt PNG.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_config/build_settings.h"
#include "desktop_config/context.h"
#include "quintell/log.h"

namespace quintell::config {
namespace {

using ::testing::ElementsAre;

// Shared setup: the context as the application builds it from its compiled assets, with the
// error's text shown when context_entry fails.
Context build() {
  auto context = context_entry(compiled_assets());
  EXPECT_TRUE(context.has_value()) << context.error().text();
  return std::move(*context);
}

TEST(Context, IdentityAndSettings) {
  Context context = build();
  const AppConfig& c = context.config;
  EXPECT_EQ(c.product_name, "Pelmora");
  EXPECT_EQ(c.main_binary_name, "Pelmora");
  EXPECT_EQ(c.version, "1.1.0");
  EXPECT_EQ(c.identifier, "io.quintell.desktop");
  EXPECT_TRUE(c.windows.empty());
  EXPECT_FALSE(c.content_security_policy);
  EXPECT_FALSE(c.tray_icon);
  EXPECT_EQ(c.frontend_dist, "dist");
  EXPECT_FALSE(c.dev_url);
  EXPECT_THAT(c.bundle_icons, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                          "icons/icon.icns", "icons/icon.ico"));
  EXPECT_EQ(context.page_scripts.size(), 5u);
  // Page scripts are held in slot order: the i-th entry's slot converts to i.
  for (std::size_t i = 0; i < context.page_scripts.size(); ++i)
    EXPECT_EQ(static_cast<std::size_t>(context.page_scripts[i].slot), i);
  EXPECT_EQ(context.permissions.manifests.size(), 15u);
}

TEST(Context, PluginSettingsHoldExactlyTheUpdaterKeysInOrder) {
  Context context = build();
  // The whole plugin object as one string. It holds only the updater key, with an endpoint built
  // from the update host, the public key from build settings and passive install mode, in exactly
  // this key order.
  std::string expected = R"({"updater":{"endpoints":["https://)" + std::string(build::update_host) +
                         R"(/latest.json"],"pubkey":")" + std::string(build::updater_pubkey) +
                         R"(","windows":{"installMode":"passive"}}})";
  EXPECT_EQ(context.config.plugins.dump(), expected);
  // Fetched unchanged on every platform: no placeholder to fill.
  auto endpoint = context.config.plugins["updater"]["endpoints"][0].get<std::string>();
  EXPECT_EQ(endpoint.find('{'), std::string::npos);
}

// A minisign public key file is "untrusted comment: ...\n" and a line holding base64 of
// "Ed", an 8-byte key id and the 32-byte Ed25519 key; the setting is that file in base64.
TEST(Context, UpdaterKeyIsABase64MinisignPublicKeyFile) {
  // Each character adds 6 bits to value, and once 8 or more are pending the top 8 leave as a byte,
  // so a group of 4 characters (24 bits) gives 3 bytes. "=" ends decoding, and a character outside
  // the alphabet gives a marker text that fails the later checks.
  auto decode = [](std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, value = 0;
    for (char ch : text) {
      if (ch == '=') break;
      auto at = alphabet.find(ch);
      if (at == std::string::npos) return std::string("<not base64>");
      value = (value << 6) | static_cast<unsigned>(at);
      if ((bits += 6) >= 8) out.push_back(static_cast<char>((value >> (bits -= 8)) & 0xff));
    }
    return out;
  };
  // 152 base64 characters carry 152 / 4 * 3 = 114 bytes, the comment line and the key line
  // together.
  ASSERT_EQ(build::updater_pubkey.size(), 152u);
  std::string file = decode(build::updater_pubkey);
  ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
  auto line_end = file.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  std::string key_line = file.substr(line_end + 1);
  if (key_line.ends_with('\n')) key_line.pop_back();
  std::string key = decode(key_line);
  // 2 algorithm bytes, an 8-byte key id and a 32-byte key make 42.
  EXPECT_EQ(key.size(), 42u);
  EXPECT_TRUE(key.starts_with("Ed"));
}

TEST(Context, PackageInformation) {
  Context context = build();
  const PackageInfo& p = context.package;
  EXPECT_EQ(p.name, "Pelmora");
  EXPECT_EQ(p.version.to_string(), "1.1.0");
  EXPECT_EQ(p.version, (Version{1, 1, 0, {}, {}}));
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "");
  EXPECT_EQ(p.package_name, "quintell-desktop");
}

TEST(Context, AddressesFromBuildSettings) {
  EXPECT_EQ(service_page_url(), "https://www." + std::string(build::web_domain) + "/streaming");
  EXPECT_EQ(download_page_url(), "https://" + std::string(build::download_host) + "/download");
}

// Windows reads the icon from the executable's resources instead: app_icon_windows_test.
#if !defined(_WIN32)
TEST(Context, DefaultWindowIconIsTheCompiledIn128PixelIcon) {
  log::Capture capture;
  Context context = build();
  ASSERT_TRUE(context.default_window_icon);
  const RgbaImage& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 128u);
  EXPECT_EQ(icon.height, 128u);
  ASSERT_EQ(icon.rgba.size(), 128u * 128u * 4u);
  // Byte 3 is the alpha of the top-left pixel. The centre pixel (row 64, column 64) starts at
  // (64*128+64)*4 = 33,024, so its alpha is byte 33,027. An empty capture means loading logged
  // nothing.
  EXPECT_EQ(icon.rgba[3], 0) << "the corner lies outside the rounded tile";
  EXPECT_EQ(icon.rgba[(64 * 128 + 64) * 4 + 3], 255);
  EXPECT_TRUE(capture.records().empty());
}
#endif

TEST(Context, MissingIconIsLoggedOnceAndLeftOut) {
  log::Capture capture;
  // Decoding empty bytes fails, yet the context is still built: the icon is absent and exactly one
  // warn record carries the decode error's text.
  auto context = generate_context(compiled_assets(), [] { return decode_png_rgba({}); });
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->default_window_icon);
  EXPECT_THAT(capture.records(), ElementsAre(log::Record{
      log::Level::warn, "quintell_desktop",
      "failed to load the default window icon from the application icon resource: the icon image is empty"}));
  EXPECT_EQ(context->package.version.to_string(), "1.1.0");
}

TEST(WindowIcon, SystemMetricsOfZeroOrBelowMean32) {
  struct Case { int w, h; IconSize expected; };
  // Each axis on its own: a metric of zero or below becomes 32, and a positive one is kept.
  for (auto [w, h, expected] : {Case{0, 0, {32, 32}}, Case{-1, 48, {32, 48}}, Case{48, -5, {48, 32}},
                                 Case{64, 64, {64, 64}}})
    EXPECT_EQ(icon_size_from_metrics(w, h), expected) << w << "x" << h;
}

TEST(WindowIcon, CorruptPngIsAnError) {
  // Starts like the PNG signature but breaks off after four bytes.
  const std::uint8_t not_png[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  EXPECT_FALSE(decode_png_rgba(not_png));
}

}  // namespace
}  // namespace quintell::config
