#pragma once
// minisign public keys and signatures, and their verification (Ed25519 through libsodium).
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "quintell/error.h"

namespace quintell::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 digest; "Ed": over the bytes (legacy)
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature and trusted comment
};

// The texts of a public key file and a signature file, comment lines included.
Result<PublicKey> parse_public_key(std::string_view file_text);
Result<Signature> parse_signature(std::string_view file_text);

// The same files given as base64 of their whole text, as the settings and manifests hold them.
Result<PublicKey> decode_public_key(std::string_view base64);
Result<Signature> decode_signature(std::string_view base64);

// Checks the key id, the signature over `data` and the trusted comment's global signature.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);
// The same over a file's bytes, read in pieces for the hashed algorithm; the legacy one needs
// them in memory all at once.
Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

using Digest = std::array<std::uint8_t, 64>;
// BLAKE2b-512 of a file's bytes, read in pieces, as the hashed algorithm signs them.
Result<Digest> file_digest(const std::filesystem::path& file);

// Key ids read as minisign prints them (the little-endian number in upper-case hex).
std::string key_id_text(const KeyId& id);

}  // namespace quintell::updater::minisign
