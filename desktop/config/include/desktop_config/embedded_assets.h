#pragma once
// The pages the application serves itself, compiled in brotli-compressed and keyed by path.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quintell::config {

using Bytes = std::vector<std::uint8_t>;

class EmbeddedAssets {
 public:
  // Key: the asset's path below the front-end directory with a leading "/"; value: its
  // brotli stream. The bytes are not copied and must outlive the table (they are constants).
  using Table = std::unordered_map<std::string, std::span<const std::uint8_t>>;

  explicit EmbeddedAssets(Table entries) : entries_(std::move(entries)) {}

  // The asset decompressed anew on every call; none for an unknown key or a corrupt stream.
  std::optional<Bytes> get(std::string_view key) const;

  // Every key with its stored (compressed) bytes.
  const Table& entries() const { return entries_; }

  // The start page has no inline script or style, so no page carries content-security hashes.
  std::vector<std::string> csp_hashes(std::string_view /*key*/) const { return {}; }

 private:
  Table entries_;
};

// The table built from the front-end directory "dist" when the program was built.
EmbeddedAssets compiled_assets();

// Decompresses one complete brotli stream; none when it is corrupt, truncated or followed by
// stray bytes.
std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace quintell::config
