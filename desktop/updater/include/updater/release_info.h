#pragma once
// The release manifest ("latest.json") as the update endpoint serves it.
#include <chrono>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quintell/error.h"
#include "quintell/semver.h"

namespace quintell::updater {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// An RFC 3339 date-time ("2026-05-01T12:00:00.5+02:00") as a UTC time point.
Result<Timestamp> parse_rfc3339(std::string_view text);

struct PlatformAsset {
  std::string url;        // the installer
  std::string signature;  // base64 text of a minisign signature file
};

struct ReleaseInfo {
  Version version;
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  // The per-platform form: set when the manifest has "platforms"; the flat pair is then unused.
  std::optional<std::map<std::string, PlatformAsset>> platforms;
  // The flat form, serving every platform: set exactly when "platforms" is absent.
  std::optional<PlatformAsset> flat;
};

// Reads an already parsed JSON value; the error says why the manifest does not fit.
Result<ReleaseInfo> read_release_info(const nlohmann::ordered_json& json);

// A manifest needs three levels; the bound keeps a hostile one from exhausting the stack.
inline constexpr int max_json_depth = 64;

// Parses a response body as JSON; the error says where it is not JSON or that it nests deeper
// than `max_json_depth`.
Result<nlohmann::ordered_json> parse_json_body(std::string_view body);

}  // namespace quintell::updater
