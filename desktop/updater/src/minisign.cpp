#include "updater/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

namespace quintell::updater::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

void init_sodium() {
  [[maybe_unused]] static const int once = sodium_init();
}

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
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("invalid base64");
  out.resize(length);
  return out;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

Result<void> check_comment_line(const std::vector<std::string_view>& ls, std::size_t count, std::string_view what) {
  if (ls.size() < count) return fail(fmt::format("the {} is incomplete", what));
  if (!ls[0].starts_with(untrusted_prefix)) return fail(fmt::format("the {} does not begin with an untrusted comment", what));
  return {};
}

}  // namespace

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
  if (bytes->size() != 74) return fail("the signature has the wrong length");
  Signature sig;
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
    sig.prehashed = true;
  else if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("the signature uses an unknown algorithm");
  copy_into(sig.key_id, *bytes, 2);
  copy_into(sig.signature, *bytes, 10);

  if (!ls[2].starts_with(trusted_prefix)) return fail("the signature has no trusted comment");
  sig.trusted_comment = std::string(ls[2].substr(trusted_prefix.size()));
  auto global = base64_decode(ls[3]);
  if (!global) return fail("the global signature is not valid base64");
  if (global->size() != 64) return fail("the global signature has the wrong length");
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

Result<PublicKey> decode_public_key(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) return fail("the public key setting is not valid base64");
  auto key = parse_public_key(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!key) return std::unexpected(Error::wrap("could not read the public key: ", key.error()));
  return key;
}

Result<Signature> decode_signature(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) return fail("the update signature is not valid base64");
  auto sig = parse_signature(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!sig) return std::unexpected(Error::wrap("could not read the update signature: ", sig.error()));
  return sig;
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  init_sodium();
  if (sig.key_id != key.key_id)
    return fail(fmt::format("the update was signed with key {}, not with the configured key {}", key_id_text(sig.key_id),
                            key_id_text(key.key_id)));

  int verified;
  if (sig.prehashed) {
    std::array<std::uint8_t, 64> digest;
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return fail("the update signature does not match the downloaded file");

  // The trusted comment is only as good as this second signature over it.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail("the trusted comment of the update signature does not verify");
  return {};
}

}  // namespace quintell::updater::minisign
