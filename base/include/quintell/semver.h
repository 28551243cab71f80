#pragma once
// Semantic Versioning 2.0.0 versions and their order.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quintell/error.h"

namespace quintell {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata identifiers

  std::string to_string() const;

  // Major, minor, patch, then pre-release (a pre-release is lower than the release), then
  // build metadata as the last tie-break so that distinct versions never compare equal.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

Result<Version> parse_version(std::string_view text);

// Manifests and trusted comments may write "v1.2.0" (or "vv1.2.0"): every leading "v" goes.
std::string_view strip_v(std::string_view text);

}  // namespace quintell
