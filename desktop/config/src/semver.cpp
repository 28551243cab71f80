/*
 * Parses, prints and orders semantic versions. parse peels off build metadata after the first "+",
 * then the pre-release after the first "-", and then requires exactly three dot-separated numbers
 * without leading zeros; the error text names the part that failed. to_string rebuilds text from
 * the parsed parts. operator<=> compares the numbers first, then the pre-release identifiers, and
 * ignores build metadata.
 */
#include "desktop_config/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace quintell::config {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Always yields at least one part. Empty text gives one empty string, and "a..b" gives "a", "",
// "b"; the callers then reject empty parts through is_identifier or is_digits.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  for (;;) {
    auto at = text.find(sep);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// "0" passes but "01" does not. from_chars reports out of range past the uint64 maximum, so
// oversized numbers also fail.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

// Numeric identifiers rank below alphanumeric ones. Two numeric ones compare by length first, so
// "9" < "10"; others compare by bytes, so "Z" < "a".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros, so longer is larger
    return a <=> b;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  auto invalid = [&](std::string_view why) {
    return fail("invalid semantic version \"" + std::string(text) + "\": " + std::string(why));
  };
  SemVer v;
  std::string_view rest = text;
  // '+' is split off first so that a hyphen in build metadata is not read as a pre-release. For
  // example, "1.2.3-rc.1+exp.sha" gives build ["exp","sha"], pre-release ["rc","1"] and core
  // "1.2.3".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = split(rest.substr(plus + 1), '.');
    if (!std::ranges::all_of(v.build, is_identifier)) return invalid("bad build metadata");
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = split(rest.substr(dash + 1), '.');
    for (const auto& id : v.pre_release) {
      if (!is_identifier(id)) return invalid("bad pre-release");
      if (is_digits(id) && id.size() > 1 && id[0] == '0') return invalid("leading zero in pre-release");
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return invalid("expected major.minor.patch");
  if (!parse_number(core[0], v.major) || !parse_number(core[1], v.minor) || !parse_number(core[2], v.patch))
    return invalid("bad version number");
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i == 0 ? lead : '.') + ids[i];
  };
  join('-', pre_release);
  join('+', build);
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A pre-release ranks below its release.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();
  // When all shared identifiers are equal, the longer list ranks higher, so "1.0.0-alpha" <
  // "1.0.0-alpha.1". Build metadata never takes part, so "1.0.0+a" and "1.0.0+b" compare equal.
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i)
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace quintell::config
