/*
 * Reads and checks minisign public keys and signatures, then verifies downloaded update files
 * against them with libsodium's Ed25519 and BLAKE2b. Key and signature text is split into lines,
 * its base64 payloads are decoded, and the bytes are copied at fixed offsets into PublicKey and
 * Signature. Each verification first compares key ids. It then checks the main signature over
 * either the raw bytes or their BLAKE2b digest, depending on the signature's algorithm tag. Last
 * comes the global signature, which covers the main signature together with the trusted comment.
 */
#include "updater/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace quintell::updater::minisign {
namespace {

// The first and third lines of a minisign file must begin with these prefixes. Only the trusted
// comment's text after its prefix is kept, because the global signature vouches for it.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// A function-local static is initialised once even when several threads call this at the same
// time. The result of sodium_init is not inspected. Every entry point below calls this before
// touching libsodium.
void init_sodium() {
  [[maybe_unused]] static const int once = sodium_init();
}

// Splits on LF and drops one trailing CR per line. A final newline adds no empty line, and empty
// input yields no lines. Example: "a\r\nb\n" gives {"a", "b"}, while "a\n\nb" gives {"a", "",
// "b"}.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Standard base64 with padding; blanks and line breaks are skipped.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  init_sodium();
  // Every 4 base64 characters decode to at most 3 bytes, and the extra 3 leave room for a trailing
  // partial group. Example: 56 characters get a 45-byte buffer, of which a public key uses 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // The `end` check rejects text that decodes only partly, such as a valid payload followed by
  // stray characters. Blanks, tabs and line breaks are skipped anywhere in the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("invalid base64");
  out.resize(length);
  return out;
}

// Precondition: offset + N must not exceed bytes.size(). Every caller checks the decoded length
// before copying.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

// Requires at least `count` lines and an untrusted-comment prefix on the first one. The untrusted
// comment's text itself is never used.
Result<void> check_comment_line(const std::vector<std::string_view>& ls, std::size_t count, std::string_view what) {
  if (ls.size() < count) return fail(fmt::format("the {} is incomplete", what));
  if (!ls[0].starts_with(untrusted_prefix)) return fail(fmt::format("the {} does not begin with an untrusted comment", what));
  return {};
}

}  // namespace

// Prints the bytes last first as uppercase hex, so bytes {0x01, 0xAB} read "AB01".
std::string key_id_text(const KeyId& id) {
  std::string text;
  for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto ls = lines(file_text);
  if (auto ok = check_comment_line(ls, 2, "public key"); !ok) return std::unexpected(ok.error());
  auto bytes = base64_decode(ls[1]);
  if (!bytes) return fail("the public key is not valid base64");
  // 42 bytes = the 2-byte algorithm tag + the key id copied from offset 2 + the Ed25519 key copied
  // from offset 10.
  if (bytes->size() != 42) return fail("the public key has the wrong length");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("the public key is not an Ed25519 key");
  PublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto ls = lines(file_text);
  if (auto ok = check_comment_line(ls, 4, "signature"); !ok) return std::unexpected(ok.error());
  auto bytes = base64_decode(ls[1]);
  if (!bytes) return fail("the signature is not valid base64");
  // 74 bytes = the 2-byte tag + the key id from offset 2 + the 64-byte signature from offset 10.
  if (bytes->size() != 74) return fail("the signature has the wrong length");
  Signature sig;
  // "ED" means the file's BLAKE2b digest was signed, and "Ed" means the raw bytes were. Any other
  // tag is refused.
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
    sig.prehashed = true;
  else if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("the signature uses an unknown algorithm");
  copy_into(sig.key_id, *bytes, 2);
  copy_into(sig.signature, *bytes, 10);

  // Line three holds the trusted comment and line four the base64 global signature over it. Both
  // are required, because check_comment_line demanded four lines.
  if (!ls[2].starts_with(trusted_prefix)) return fail("the signature has no trusted comment");
  sig.trusted_comment = std::string(ls[2].substr(trusted_prefix.size()));
  auto global = base64_decode(ls[3]);
  if (!global) return fail("the global signature is not valid base64");
  if (global->size() != 64) return fail("the global signature has the wrong length");
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

// The configured setting is the whole key file encoded in base64 once more, so the text is decoded
// here and its lines are decoded again inside parse_public_key.
Result<PublicKey> decode_public_key(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) return fail("the public key setting is not valid base64");
  auto key = parse_public_key(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!key) return std::unexpected(Error::wrap("could not read the public key: ", key.error()));
  return key;
}

// The same two layers of base64 as for the key. Errors from the inner parse are wrapped with a
// prefix saying which input failed.
Result<Signature> decode_signature(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) return fail("the update signature is not valid base64");
  auto sig = parse_signature(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!sig) return std::unexpected(Error::wrap("could not read the update signature: ", sig.error()));
  return sig;
}

namespace {

// A mismatch is reported with both ids in key_id_text form, so the log shows which key signed the
// update.
Result<void> check_key_id(const PublicKey& key, const Signature& sig) {
  if (sig.key_id == key.key_id) return {};
  return fail(fmt::format("the update was signed with key {}, not with the configured key {}", key_id_text(sig.key_id),
                          key_id_text(key.key_id)));
}

// `message` is what the algorithm signed: the digest for the hashed one, the bytes for the legacy one.
Result<void> check_signatures(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> message) {
  // The main signature is checked first; the trusted comment is only examined after the content
  // matches.
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return fail("the update signature does not match the downloaded file");

  // The trusted comment is only as good as this second signature over it.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  // The global message is the 64 signature bytes followed by the trusted comment's bytes, with no
  // separator.
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail("the trusted comment of the update signature does not verify");
  return {};
}

std::string read_error(const std::filesystem::path& file) {
  return fmt::format("could not read the downloaded file {}", file.string());
}

}  // namespace

// Works on data already in memory. A prehashed signature is checked against an unkeyed BLAKE2b
// digest of Digest's size, a legacy one against the bytes themselves.
Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  init_sodium();
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  if (!sig.prehashed) return check_signatures(key, sig, data);
  Digest digest;
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return check_signatures(key, sig, digest);
}

Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  init_sodium();
  // Key ids are compared before the file is read at all, so a wrong key costs no I/O.
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  if (sig.prehashed) {
    auto digest = file_digest(file);
    if (!digest) return std::unexpected(digest.error());
    return check_signatures(key, sig, *digest);
  }
  // The legacy algorithm needs the whole file in memory, so its size is taken up front and exactly
  // that many bytes are read.
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (!in || ec) return fail(read_error(file));
  bytes.resize(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A short gcount catches a file that shrank after file_size was taken. The peek must hit EOF,
  // which catches one that grew.
  if (static_cast<std::uintmax_t>(in.gcount()) != size || in.peek() != std::ifstream::traits_type::eof())
    return fail(read_error(file));
  return check_signatures(key, sig, bytes);
}

// Streams the file through BLAKE2b with 64 bytes of output, so large installers are never held in
// memory whole.
Result<Digest> file_digest(const std::filesystem::path& file) {
  init_sodium();
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(read_error(file));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<char> buffer(256 * 1024);
  // The last read is usually short: it sets eof and fail, but gcount still holds the partial
  // count, and that count is hashed before the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  // A read that stopped without reaching EOF, or a bad stream, means the digest would cover only
  // part of the file.
  if (in.bad() || !in.eof()) return fail(read_error(file));
  Digest digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace quintell::updater::minisign
