/*
 * Turns the configured endpoints and a parsed release into an update offer. endpoint_url fills the
 * {{name}} placeholders, in literal and percent-encoded form, and rejects results that do not
 * parse as a URI. offer_for_release compares versions, then looks up the platform keys from most
 * to least specific and returns the first asset found.
 */
#include "updater/offer.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quintell/log.h"

namespace quintell::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself contains the pattern is not
  // replaced again.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// Keys are tried in this order. Example: windows/x86_64/nsis gives {"windows-x86_64-nsis",
// "windows-x86_64"}, while linux/x86_64 with no bundle type gives only {"linux-x86_64"}.
std::vector<std::string> platform_keys(const Platform& p) {
  std::vector<std::string> keys;
  if (p.bundle_type) keys.push_back(fmt::format("{}-{}-{}", p.target, p.arch, *p.bundle_type));
  keys.push_back(fmt::format("{}-{}", p.target, p.arch));
  return keys;
}

}  // namespace

Result<std::string> endpoint_url(std::string_view endpoint, const UpdaterConfig& config) {
  const auto& p = config.platform;
  // Without a bundle type the placeholder still needs a path-safe word.
  std::string bundle_type = p.bundle_type.value_or("unknown");
  std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", config.current_version}, {"target", p.target}, {"arch", p.arch}, {"bundle_type", bundle_type}};
  std::string url(endpoint);
  // The percent-encoded form is replaced first, so "%7B%7Barch%7D%7D" becomes "x86_64" just as
  // "{{arch}}" does in the next pass.
  for (auto [name, value] : values) replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
  for (auto [name, value] : values) replace_all(url, fmt::format("{{{{{}}}}}", name), value);
  if (auto parsed = boost::urls::parse_uri(url); !parsed)
    return fail(fmt::format("the update endpoint `{}` is not a valid URL: {}", url, parsed.error().message()));
  return url;
}

Result<std::optional<UpdateOffer>> offer_for_release(const ReleaseInfo& release, const UpdaterConfig& config) {
  auto current = parse_version(config.current_version);
  if (!current) return std::unexpected(Error::wrap("the running version is not valid: ", current.error()));
  // An equal or older release is a success with no offer, not an error.
  if (release.version <= *current) return std::optional<UpdateOffer>{};

  auto keys = platform_keys(config.platform);
  for (const auto& key : keys) {
    log::debug(log_target, "Searching for updater target '{}' in release data", key);
    const PlatformAsset* asset = nullptr;
    // A flat release has one asset for every platform, so it matches on the first key tried.
    if (release.flat) {
      asset = &*release.flat;
    } else if (auto it = release.platforms->find(key); it != release.platforms->end()) {
      asset = &it->second;
    }
    if (!asset) continue;
    return std::optional<UpdateOffer>{UpdateOffer{
        .current_version = config.current_version,
        .version = release.version.to_string(),
        .notes = release.notes,
        .date = release.pub_date,
        .platform_key = key,
        .download_url = asset->url,
        .signature = asset->signature,
        .config = config,
    }};
  }
  // Reached only when the release has a platforms map and none of the keys is in it.
  return fail(fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object",
                          fmt::join(keys, ", ")));
}

}  // namespace quintell::updater
