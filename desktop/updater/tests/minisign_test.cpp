/*
 * Exercises minisign handling: decoding the configured public key and the base64 signature
 * setting, and verifying bytes in memory and a file on disk, for both prehashed and legacy
 * signatures. It also checks that wrong keys, edited trusted comments and malformed files are
 * refused with fixed messages. Keys and signatures come from the test tools, which sign with the
 * minisign tool itself. The last test runs verify_download, which also needs a version named in
 * the trusted comment to match the offer.
 */
#include <gtest/gtest.h>

#include "test_tools.h"
#include "updater/minisign.h"
#include "updater/updater.h"

using namespace quintell::updater;
using namespace updater_test;

namespace {

// A byte view over the string's own storage, with no copy, so the string must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each alphabet character adds six bits, and once eight or more are pending the top eight are
// emitted as one byte, so four characters give three bytes. Padding, line ends and other
// characters are skipped.
std::string unbase64(std::string_view text) {
  // Through the signature decoder's own path would hide faults; use the file text directly.
  std::string out;
  int value = 0, bits = 0;
  for (char c : text) {
    auto pos = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
    if (pos == std::string_view::npos) continue;
    value = (value << 6) | static_cast<int>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

const std::string payload = "MZ pretend installer\x00\x01\x02";

TEST(Minisign, VerifiesBothAlgorithms) {
  auto key = minisign::decode_public_key(pubkey_setting("test"));
  ASSERT_TRUE(key) << key.error().text();
  // legacy false requests the prehashed form, and decode_signature must report it as prehashed.
  // One byte dropped or one bit flipped must fail verification.
  for (bool legacy : {false, true}) {
    auto sig = minisign::decode_signature(sign(payload, "test", "timestamp:1\tfile:setup.exe", legacy));
    ASSERT_TRUE(sig) << sig.error().text();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1\tfile:setup.exe");
    EXPECT_TRUE(minisign::verify(*key, *sig, bytes(payload))) << "legacy " << legacy;
    EXPECT_FALSE(minisign::verify(*key, *sig, bytes(payload.substr(1)))) << "legacy " << legacy;
    auto flipped = payload;
    flipped.back() ^= 1;
    EXPECT_EQ(minisign::verify(*key, *sig, bytes(flipped)).error().text(),
              "the update signature does not match the downloaded file");
  }
}

TEST(Minisign, VerifiesAFileReadInPieces) {
  auto key = minisign::decode_public_key(pubkey_setting("test"));
  ASSERT_TRUE(key) << key.error().text();
  // Longer than one read, so that a piece lost or read twice shows.
  std::string large;
  // About 700 KiB of varied digits, so that a piece lost or read twice changes the data.
  for (int i = 0; large.size() < 700 * 1024; ++i) large += std::to_string(i * 7919) + ' ';
  TempDir dir;
  for (bool legacy : {false, true}) {
    for (const auto& content : {payload, large}) {
      auto sig = minisign::decode_signature(sign(content, "test", "c", legacy));
      ASSERT_TRUE(sig) << sig.error().text();
      auto file = dir.path() / "download";
      write_file(file, content);
      EXPECT_TRUE(minisign::verify_file(*key, *sig, file)) << "legacy " << legacy << ", " << content.size();
      // Dropping only the last byte must fail. A missing file is an error, not a match.
      write_file(file, content.substr(0, content.size() - 1));
      EXPECT_EQ(minisign::verify_file(*key, *sig, file).error().text(),
                "the update signature does not match the downloaded file");
      EXPECT_FALSE(minisign::verify_file(*key, *sig, dir.path() / "missing"));
    }
  }
}

TEST(Minisign, RefusesASignatureByAnotherKey) {
  auto key = minisign::decode_public_key(pubkey_setting("test"));
  auto sig = minisign::decode_signature(sign(payload, "other", "c"));
  ASSERT_TRUE(key && sig);
  auto result = minisign::verify(*key, *sig, bytes(payload));
  ASSERT_FALSE(result);
  // The refusal names both key ids, the signature's one written through key_id_text.
  EXPECT_EQ(result.error().text(), "the update was signed with key " + minisign::key_id_text(sig->key_id) +
                                       ", not with the configured key C186E83936A66E08");
}

TEST(Minisign, RefusesAnEditedTrustedComment) {
  // unbase64 yields the signature file as text, because parse_signature reads the file itself
  // while decode_signature expects it base64 encoded. The replacement is also 13 characters, so
  // only the trusted comment, which the global signature covers, differs.
  auto file = unbase64(sign(payload, "test", "version:1.2.0"));
  auto at = file.find("version:1.2.0");
  ASSERT_NE(at, std::string::npos);
  file.replace(at, 13, "version:1.3.0");
  auto key = minisign::decode_public_key(pubkey_setting("test"));
  auto sig = minisign::parse_signature(file);
  ASSERT_TRUE(key && sig);
  EXPECT_EQ(minisign::verify(*key, *sig, bytes(payload)).error().text(),
            "the trusted comment of the update signature does not verify");
}

TEST(Minisign, RefusesMalformedFiles) {
  auto good = unbase64(sign(payload, "test", "c"));
  auto line = [&](int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
    return good.substr(start, good.find('\n', start) - start);
  };
  // Changing the second byte of the decoded signature line keeps the length right but makes the
  // algorithm unknown.
  std::string with_unknown_algorithm = unbase64(line(1));
  with_unknown_algorithm[1] = 'X';
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {"", "the signature is incomplete"},
      {line(0) + "\n" + line(1) + "\n", "the signature is incomplete"},
      {"comment\n" + line(1) + "\n" + line(2) + "\n" + line(3), "the signature does not begin with an untrusted comment"},
      {line(0) + "\n***\n" + line(2) + "\n" + line(3), "the signature is not valid base64"},
      {line(0) + "\n" + line(1).substr(0, 41) + "\n" + line(2) + "\n" + line(3), "the signature is not valid base64"},
      {line(0) + "\n" + base64("EDshort") + "\n" + line(2) + "\n" + line(3), "the signature has the wrong length"},
      {line(0) + "\n" + base64(with_unknown_algorithm) + "\n" + line(2) + "\n" + line(3),
       "the signature uses an unknown algorithm"},
      {line(0) + "\n" + line(1) + "\ncomment: c\n" + line(3), "the signature has no trusted comment"},
      {line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + base64("x"), "the global signature has the wrong length"},
  };
  for (const auto& c : cases) {
    auto sig = minisign::parse_signature(c.file);
    ASSERT_FALSE(sig) << c.file;
    EXPECT_EQ(sig.error().text(), c.error) << c.file;
  }
  // Windows line ends are read like Unix ones.
  std::string crlf;
  // Every \n becomes \r\n.
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(minisign::parse_signature(crlf));

  // Key-setting and signature-setting errors are worded apart, and an error in the decoded key
  // file gets the prefix could not read the public key.
  EXPECT_EQ(minisign::decode_public_key("not base64!").error().text(), "the public key setting is not valid base64");
  EXPECT_EQ(minisign::decode_public_key(base64("untrusted comment: k\nRWQI\n")).error().text(),
            "could not read the public key: the public key has the wrong length");
  EXPECT_EQ(minisign::decode_signature("%%%").error().text(), "the update signature is not valid base64");
}

// An offer for the given version whose config trusts the test key, as verify_download needs.
UpdateOffer offer_for(std::string_view version, std::string signature) {
  UpdateOffer offer;
  offer.version = version;
  offer.signature = std::move(signature);
  offer.config.pubkey = pubkey_setting("test");
  return offer;
}

// A version: field must name the offered version, and a leading v is allowed. A comment without
// one is accepted, and the word inside other text does not count. Any other value, even a
// non-version, gets the tampering message.
TEST(VerifyDownload, TheSignedVersionMustBeTheOfferedOne) {
  const std::string tamper =
      "The update was signed for version 1.3.0 but the update endpoint announced version 1.2.0. The endpoint response "
      "may have been tampered with to force installing a different release.";
  struct Case {
    const char* trusted_comment;
    std::string error;  // empty: accepted
  } cases[] = {
      {"timestamp:1700000000\tfile:setup.exe\tversion:1.2.0", ""},
      {"version:v1.2.0", ""},
      {"timestamp:1700000000\tfile:setup.exe", ""},
      {"a version:1.3.0 mentioned in passing", ""},
      {"timestamp:1700000000\tversion:1.3.0", tamper},
      {"version:garbage", "The update was signed for version garbage but the update endpoint announced version "
                          "1.2.0. The endpoint response may have been tampered with to force installing a different "
                          "release."},
  };
  TempDir dir;
  auto file = dir.path() / "download";
  write_file(file, payload);
  for (const auto& c : cases) {
    auto result = verify_download(file, offer_for("1.2.0", sign(payload, "test", c.trusted_comment)));
    if (c.error.empty())
      EXPECT_TRUE(result) << c.trusted_comment << ": " << result.error().text();
    else
      EXPECT_EQ(result ? "accepted" : result.error().text(), c.error) << c.trusted_comment;
  }
}

}  // namespace
