/*
 * Parses, prints and orders Semantic Versioning versions. parse_version cuts build metadata at the
 * first '+', the pre-release at the first '-' of what remains, and splits the rest into three
 * numbers. Each part is checked by a helper whose error is wrapped with the whole text. Comparison
 * goes through the core numbers, then the pre-release under identifier rules, then build metadata,
 * so only identical versions compare equal.
 */
#include "quintell/semver.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <tuple>

#include "quintell/split.h"

namespace quintell {
namespace {

bool is_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }); }

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Rejects empty or non-digit text, leading zeros ("01" fails, "0" passes), and values past the
// uint64 range, which from_chars reports as out of range.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (!is_digits(part)) return fail(fmt::format("the {} version number `{}` is not a number", what, part));
  if (part.size() > 1 && part[0] == '0')
    return fail(fmt::format("the {} version number `{}` has a leading zero", what, part));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size())
    return fail(fmt::format("the {} version number `{}` is too large", what, part));
  return value;
}

// Every dot-separated identifier must be non-empty and use only [0-9A-Za-z-], so "a..b" fails. The
// leading-zero ban applies only to all-digit pre-release identifiers: "01" fails there, while "0a"
// and build metadata "01" pass.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> ids;
  auto what = pre_release ? "pre-release" : "build metadata";
  for (auto id : split(text, '.')) {
    if (id.empty()) return fail(fmt::format("the {} has an empty identifier", what));
    if (!std::ranges::all_of(id, is_identifier_char))
      return fail(fmt::format("the {} identifier `{}` has a character other than letters, digits and '-'", what, id));
    if (pre_release && id.size() > 1 && id[0] == '0' && is_digits(id))
      return fail(fmt::format("the pre-release identifier `{}` has a leading zero", id));
    ids.emplace_back(id);
  }
  return ids;
}

// Digit strings compared as numbers of any length, without converting them.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto trim = [](std::string_view s) {
    auto nz = s.find_first_not_of('0');
    return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
  };
  auto ta = trim(a), tb = trim(b);
  // Once leading zeros are trimmed, a longer digit string is the larger number: "010" against "9"
  // compares "10" with "9" and is greater; an all-zero string trims to empty.
  if (auto c = ta.size() <=> tb.size(); c != 0) return c;
  if (auto c = ta.compare(tb) <=> 0; c != 0) return c;
  // Equal values differ only in their zeros, and the shorter text sorts first, so "1" is below
  // "01".
  return a.size() <=> b.size();  // "01" and "1" in build metadata stay distinct
}

// Identifier lists as Semantic Versioning orders pre-releases: numeric identifiers by value and
// below alphanumeric ones, alphanumeric ones in ASCII order, a longer list above its prefix.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Worked order: "alpha.1" is below "alpha.beta" because a numeric identifier is below an
  // alphanumeric one, and "alpha" is below "alpha.1" by length; alphanumeric identifiers compare
  // bytewise.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = is_digits(a[i]), nb = is_digits(b[i]);
    std::strong_ordering c = na && nb ? compare_numeric(a[i], b[i])
                             : na     ? std::strong_ordering::less
                             : nb     ? std::strong_ordering::greater
                                      : a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string join_dots(const std::vector<std::string>& ids) { return fmt::format("{}", fmt::join(ids, ".")); }

}  // namespace

std::string_view strip_v(std::string_view text) {
  // Removes every leading 'v', so an all-'v' text gives an empty view.
  auto first = text.find_first_not_of('v');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

Result<Version> parse_version(std::string_view text) {
  auto invalid = [&](const Error& e) { return std::unexpected(Error{fmt::format("invalid version `{}`: {}", text, e.text()), {}}); };
  std::string_view rest = text;
  std::string_view build, pre;
  // The '+' is cut first, so a '-' inside build metadata stays there ("1.0.0+a-b"); the first
  // remaining '-' starts the pre-release, so "1.0.0-rc-1" has the pre-release "rc-1".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return invalid(Error{"the build metadata is empty", {}});
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return invalid(Error{"the pre-release is empty", {}});
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return invalid(Error{"expected major.minor.patch", {}});

  Version v;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(core[i], names[i]);
    if (!n) return invalid(n.error());
    *fields[i] = *n;
  }
  if (!pre.empty()) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) return invalid(ids.error());
    v.pre = std::move(*ids);
  }
  if (!build.empty()) {
    auto ids = parse_identifiers(build, false);
    if (!ids) return invalid(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::string Version::to_string() const {
  auto text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) text += "-" + join_dots(pre);
  if (!build.empty()) text += "+" + join_dots(build);
  return text;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release is above every pre-release with the same core numbers.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // No build metadata sorts first.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  // Build identifiers are ordered by the same rules as pre-release ones, so "1.0.0+b" is above
  // "1.0.0+a".
  return compare_identifiers(a.build, b.build);
}

}  // namespace quintell
