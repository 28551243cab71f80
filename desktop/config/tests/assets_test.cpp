/*
 * Checks the compiled-in asset table and the lookup that turns request paths into its keys. Brotli
 * blobs made by compress go straight into EmbeddedAssets, so get can be tried on good, truncated,
 * padded, garbage and empty streams, while compiled_assets supplies the real table, which holds
 * only the start page. local_asset_keys lists the candidate keys in order, and resolve_local_asset
 * walks them. It passes over keys that are absent or whose stream fails to decompress, and
 * "/index.html" is the last candidate.
 */
#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "desktop_config/embedded_assets.h"
#include "desktop_config/local_path.h"

namespace quintell::config {
namespace {

using ::testing::ElementsAre;

// The exact text the compiled start page must decompress to, CRLF line endings included, since it
// is compared byte for byte.
const std::string start_page =
    "<!doctype html><meta charset=\"utf-8\"><title>Pelmora</title>\r\n"
    "<body style=\"background:hsl(220 18% 3%)\"></body>\r\n";

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes compress(std::string_view input) {
  // Sized to the encoder's worst-case bound plus slack, so the one-shot call has room. size goes
  // in as the capacity and comes back as the written length, which resize then keeps.
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                    reinterpret_cast<const std::uint8_t*>(input.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// get matches keys exactly, with no leading slash added, no case folding, no trailing-slash or
// index fallback; those belong to resolve_local_asset.
TEST(EmbeddedAssets, HoldsExactlyTheStartPage) {
  EmbeddedAssets assets = compiled_assets();
  ASSERT_EQ(assets.entries().size(), 1u);
  EXPECT_EQ(assets.entries().begin()->first, "/index.html");
  EXPECT_LT(assets.entries().begin()->second.size(), start_page.size()) << "stored compressed";

  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(text(*page), start_page);
  for (std::string_view key : {"index.html", "/Index.html", "/", "", "/index.htm", "/index.html/"})
    EXPECT_FALSE(assets.get(key)) << key;
  EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

TEST(EmbeddedAssets, BadStreamsGiveNone) {
  // 100,000 letters from a fixed seed, so the stream decompresses the same way on every run and
  // needs many output steps.
  const std::string long_text = [] {
    std::mt19937 rng(7);
    std::string s;
    for (int i = 0; i < 100000; ++i) s.push_back(static_cast<char>('a' + rng() % 26));
    return s;
  }();
  Bytes good = compress(long_text);
  // Each of these must give none: the last 4 bytes cut off, one extra byte after a complete
  // stream, bytes that are not a brotli stream, and an empty entry.
  Bytes truncated(good.begin(), good.end() - 4);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes garbage = {0xff, 0xff, 0xff, 0xff, 0x12, 0x34};
  EmbeddedAssets assets({{"/good", good}, {"/truncated", truncated}, {"/trailing", trailing}, {"/garbage", garbage},
                         {"/empty", {}}});

  auto out = assets.get("/good");
  ASSERT_TRUE(out);  // many 4,096-byte steps
  EXPECT_EQ(text(*out), long_text);
  for (std::string_view key : {"/truncated", "/trailing", "/garbage", "/empty"}) EXPECT_FALSE(assets.get(key)) << key;
}

TEST(LocalPath, KeysTriedInOrder) {
  // A leading slash is added to the percent-decoded path and a trailing slash dropped, with empty
  // or "/" becoming "/index.html". Then come the path, the path plus ".html", "/index.html" under
  // it, and the start page. "%2F" decodes to a slash, while "%zz" and a cut-off "%4" stay as
  // written.
  EXPECT_THAT(local_asset_keys("/docs/"), ElementsAre("/docs", "/docs.html", "/docs/index.html", "/index.html"));
  EXPECT_THAT(local_asset_keys("/"),
              ElementsAre("/index.html", "/index.html.html", "/index.html/index.html", "/index.html"));
  EXPECT_THAT(local_asset_keys(""),
              ElementsAre("/index.html", "/index.html.html", "/index.html/index.html", "/index.html"));
  EXPECT_THAT(local_asset_keys("a%20b%2Fc%zz%4"),
              ElementsAre("/a b/c%zz%4", "/a b/c%zz%4.html", "/a b/c%zz%4/index.html", "/index.html"));
}

TEST(LocalPath, EveryPathEndsAtAnAssetOrTheStartPage) {
  Bytes index = compress(start_page), about = compress("about"), guide = compress("guide");
  Bytes broken = {1, 2, 3};
  EmbeddedAssets assets({{"/index.html", index}, {"/about.html", about}, {"/guide/index.html", guide},
                         {"/broken.html", broken}});
  struct Case { const char* path; const char* key; };
  // "/About" misses because keys are case-sensitive. "/broken" finds "/broken.html", but its three
  // bytes do not decompress, so both land on the start page.
  for (auto [path, key] : {Case{"/", "/index.html"}, Case{"", "/index.html"}, Case{"/index.html", "/index.html"},
                           Case{"/about", "/about.html"}, Case{"/about.html", "/about.html"},
                           Case{"/%61bout", "/about.html"}, Case{"/guide/", "/guide/index.html"},
                           Case{"/guide", "/guide/index.html"}, Case{"/About", "/index.html"},
                           Case{"/broken", "/index.html"}, Case{"/no/such/page", "/index.html"},
                           Case{"//", "/index.html"}}) {
    auto found = resolve_local_asset(assets, path);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(found->key, key) << path;
  }

  // With the real table any unknown route ends at the start page. When the start page itself is
  // broken no candidate is left and the result is none.
  auto start = resolve_local_asset(compiled_assets(), "/settings/profile");
  ASSERT_TRUE(start);
  EXPECT_EQ(text(start->bytes), start_page);
  EXPECT_FALSE(resolve_local_asset(EmbeddedAssets({{"/index.html", broken}}), "/"));
}

}  // namespace
}  // namespace quintell::config
