// Server text on its way into errors and log lines: cut, cleaned and free of the token.
#include <gtest/gtest.h>

#include "server_text.h"

namespace room_client {
namespace {

TEST(ServerText, Table) {
  struct Case {
    std::string_view text, secret;
    std::size_t limit;
    std::string_view expected;
  };
  // The limit counts bytes and the three-byte ellipsis falls within it: "abcdefghij" at 8 keeps 5
  // bytes plus "…". Two-byte characters are never split: at 7, two of them (4 bytes) plus "…" fit,
  // and a third would make 9. Runs of blanks become one before the cut, so "word then more" cut at
  // 9 gives "word t…".
  const Case cases[] = {
      {"invalid authorization token", "", 200, "invalid authorization token"},
      {"  padded \r\n", "", 200, "padded"},
      {"line one\nline two\r\n\x1b[31mred\x07", "", 200, "line one line two [31mred"},
      {"tab\tand\x7f del and \xc2\x9b csi", "", 200, "tab and del and csi"},
      {"broken \xff\xfe utf-8 \xe2\x82", "", 200, "broken utf-8"},
      {"keeps caf\xc3\xa9 and \xe2\x82\xac", "", 200, "keeps caf\xc3\xa9 and \xe2\x82\xac"},
      {"Authorization: Bearer a.b.c twice a.b.c", "a.b.c", 200, "Authorization: Bearer [token] twice [token]"},
      {"abcdefghij", "", 8, "abcde…"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "", 7, "\xc3\xa9\xc3\xa9…"},
      {"exactly 10", "", 10, "exactly 10"},
      {"word   then  more", "", 9, "word t…"},
      // Invisible format characters go; separators of lines and paragraphs are blanks.
      {"\xe2\x80\xae" "gnp.exe", "", 200, "gnp.exe"},
      {"g\xe2\x80\xaah\xe2\x80\xaci\xe2\x81\xa6j\xe2\x81\xa9k\xe2\x80\x8fl", "", 200, "ghijkl"},
      {"zero\xe2\x80\x8bwidth\xef\xbb\xbf and soft\xc2\xadhyphen", "", 200, "zerowidth and softhyphen"},
      {"tag\xf3\xa0\x80\x81\xf3\xa0\x81\xa1s", "", 200, "tags"},
      {"one\xe2\x80\xa8two\xe2\x80\xa9three", "", 200, "one two three"},
      // A secret split by an invisible character is still found.
      {"room a.\xe2\x80\x8b" "b.c", "a.b.c", 200, "room [token]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(server_text(c.text, c.secret, c.limit), c.expected) << c.text;
}

TEST(ServerText, EverySecretGoesAndNoneIsLeftHalfAtTheCut) {
  // Each secret in the list is replaced, not only the first.
  EXPECT_EQ(server_text("old a.b.c new x.y.z", {"a.b.c", "x.y.z"}), "old [token] new [token]");
  auto text = std::string(195, 'x') + "a.b.c";
  // Replacement comes before the cut: 195 x plus "[token]" is cut to 197 bytes plus the ellipsis,
  // exactly 200, so only a piece of the marker shows and none of the secret.
  EXPECT_EQ(server_text(text, "a.b.c"), std::string(195, 'x') + "[t…");
}

TEST(ServerText, AHugeTextIsCutToTheLimit) {
  // With no limit given, a 1 MiB text comes out at exactly server_text_limit bytes, the ellipsis
  // included.
  auto out = server_text(std::string(1 << 20, 'x'));
  EXPECT_EQ(out.size(), server_text_limit);
  EXPECT_TRUE(out.ends_with("…"));
}

}  // namespace
}  // namespace room_client
