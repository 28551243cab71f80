// Any bytes as a release manifest: reading must fail cleanly or give a version that prints back
// to itself.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "updater/offer.h"
#include "updater/release_info.h"

// A version that parses must print to text that parses back to an equal version. A release read
// from JSON must have exactly one of per-platform entries and a flat entry. An offer made for a
// Windows nsis build at 1.1.0 must carry the release's version text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quintell;
  using namespace quintell::updater;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto version = parse_version(strip_v(text)); version) {
    auto again = parse_version(version->to_string());
    if (!again || *again != *version) std::abort();
  }
  (void)parse_rfc3339(text);

  auto json = parse_json_body(text);
  if (!json) return 0;
  auto info = read_release_info(*json);
  if (!info) return 0;
  if ((info->platforms.has_value()) == (info->flat.has_value())) std::abort();
  UpdaterConfig config;
  config.current_version = "1.1.0";
  config.platform = Platform{"windows", "x86_64", "nsis"};
  if (auto offer = offer_for_release(*info, config); offer && *offer) {
    if ((*offer)->version != info->version.to_string()) std::abort();
  }
  return 0;
}
