#pragma once
// What a release manifest offers this build: the version comparison and the platform choice.
// Free of the runtime, so that the fuzz targets can use it.
#include <optional>
#include <string>
#include <string_view>

#include "quintell/error.h"
#include "updater/config.h"
#include "updater/release_info.h"

namespace quintell::updater {

inline constexpr std::string_view log_target = "quintell_updater";

// A newer release for this platform.
struct UpdateOffer {
  std::string current_version;
  std::string version;  // as the manifest gives it, without leading "v"s
  std::optional<std::string> notes;
  std::optional<Timestamp> date;
  std::string platform_key;  // the manifest key that matched, e.g. "windows-x86_64"
  std::string download_url;
  std::string signature;  // base64 text of the minisign signature file
  UpdaterConfig config;
};

// The endpoint with its placeholders filled in, checked to be a URL.
Result<std::string> endpoint_url(std::string_view endpoint, const UpdaterConfig& config);

// The version comparison and the platform choice of a manifest that was read.
Result<std::optional<UpdateOffer>> offer_for_release(const ReleaseInfo& release, const UpdaterConfig& config);

}  // namespace quintell::updater
