/*
 * Reads the JSON body of an update response into a ReleaseInfo. The body is first scanned for
 * nesting depth and only then parsed. The reader then takes the version (or its older name),
 * optional notes and RFC 3339 date, and either a per-platform map of assets or a single flat url
 * and signature. Every failure becomes an error naming the field and, for map entries, the
 * platform key.
 */
#include "updater/release_info.h"

#include <fmt/format.h>

#include <algorithm>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

namespace quintell::updater {
namespace {

using Json = nlohmann::ordered_json;

std::string_view type_name(const Json& value) { return value.type_name(); }

// Absent and null both mean "not given", as for any optional member.
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  // A present member of the wrong type is an error, not "not given". The message names the JSON
  // type that was found.
  if (!it->is_string()) return fail(fmt::format("invalid type {} for `{}`{}, expected a string", type_name(*it), key, where));
  return std::optional<std::string>{it->get<std::string>()};
}

Result<void> check_url(std::string_view url, std::string_view key, std::string_view where) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail(fmt::format("invalid value for `{}`{}: {}", key, where, parsed.error().message()));
  return {};
}

Result<PlatformAsset> read_asset(const Json& object, std::string_view where) {
  if (!object.is_object()) return fail(fmt::format("invalid type {}{}, expected an object", type_name(object), where));
  PlatformAsset asset;
  // Both fields are required strings. The loop writes each into the asset through the paired
  // pointer.
  for (auto [key, out] : {std::pair{"url", &asset.url}, std::pair{"signature", &asset.signature}}) {
    auto value = optional_string(object, key, where);
    if (!value) return std::unexpected(value.error());
    if (!*value) return fail(fmt::format("missing field `{}`{}", key, where));
    *out = std::move(**value);
  }
  // The url only has to parse as a URI here; the signature is kept as text and decoded later.
  if (auto ok = check_url(asset.url, "url", where); !ok) return std::unexpected(ok.error());
  return asset;
}

// The deepest nesting of arrays and objects, counted outside strings. The JSON reader itself
// builds nested values without recursion, but copying or comparing one recurses per level.
int nesting_depth(std::string_view text) {
  // Example: {"a":[1,"]["]} gives 2, because brackets inside the quoted string are ignored and the
  // escape flag keeps \" from ending a string. Unbalanced brackets are not judged here; the parser
  // rejects them.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<Json> parse_json_body(std::string_view body) {
  // The scan runs before parsing so a deeply nested body is refused before any value is built.
  if (nesting_depth(body) > max_json_depth)
    return fail(fmt::format("the update response nests deeper than {} levels", max_json_depth));
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    return fail(fmt::format("the update response is not JSON: {}", e.what()));
  }
}

Result<ReleaseInfo> read_release_info(const Json& json) {
  if (!json.is_object()) return fail(fmt::format("invalid type {}, expected an object", type_name(json)));
  ReleaseInfo info;

  // "name" is an older spelling of "version"; when both are there, "version" is the one meant.
  auto version_text = optional_string(json, "version", "");
  if (!version_text) return std::unexpected(version_text.error());
  // "name" is consulted only when "version" is absent or null. A non-string "version" is already
  // an error above.
  if (!*version_text) {
    version_text = optional_string(json, "name", "");
    if (!version_text) return std::unexpected(version_text.error());
  }
  if (!*version_text) return fail("missing field `version`");
  // strip_v is applied before parse_version, so "v1.2.0" and "1.2.0" give the same version.
  auto version = parse_version(strip_v(**version_text));
  if (!version) return std::unexpected(version.error());
  info.version = std::move(*version);

  auto notes = optional_string(json, "notes", "");
  if (!notes) return std::unexpected(notes.error());
  info.notes = std::move(*notes);

  auto date = optional_string(json, "pub_date", "");
  if (!date) return std::unexpected(date.error());
  // pub_date stays unset when absent or null; an unparsable date fails the whole response.
  if (*date) {
    auto parsed = parse_rfc3339(**date);
    if (!parsed) return fail(fmt::format("invalid value for `pub_date`: {}", parsed.error().text()));
    info.pub_date = *parsed;
  }

  // A non-null platforms member decides the shape: the map is read and returned, and any top-level
  // url or signature is ignored.
  if (auto platforms = json.find("platforms"); platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      return fail(fmt::format("invalid type {} for `platforms`, expected an object", type_name(*platforms)));
    std::map<std::string, PlatformAsset> assets;
    for (const auto& [key, value] : platforms->items()) {
      auto asset = read_asset(value, fmt::format(" in `platforms.{}`", key));
      if (!asset) return std::unexpected(asset.error());
      // The assets go into a std::map, so they are keyed by name and the document order is not
      // kept.
      assets.insert_or_assign(key, std::move(*asset));
    }
    info.platforms = std::move(assets);
    return info;
  }

  // Without platforms, the response must carry a flat url and signature. Both must be present
  // before the url's syntax is checked.
  auto url = optional_string(json, "url", "");
  if (!url) return std::unexpected(url.error());
  if (!*url) return fail("the `url` field was not set on the updater response");
  auto signature = optional_string(json, "signature", "");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  if (auto ok = check_url(**url, "url", ""); !ok) return std::unexpected(ok.error());
  info.flat = PlatformAsset{std::move(**url), std::move(**signature)};
  return info;
}

}  // namespace quintell::updater
