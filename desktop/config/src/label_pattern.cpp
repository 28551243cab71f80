/*
 * Compiles and matches label patterns in which "*" matches any run of characters. compile only
 * checks the character set and stores the text. matches walks the label and the pattern together,
 * keeping one back-tracking point.
 */
#include "desktop_config/label_pattern.h"

#include <algorithm>

namespace quintell::config {

Result<LabelPattern> LabelPattern::compile(std::string_view pattern) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_' || c == '*';
  };
  // An empty pattern, or one with any character outside the set, fails to compile.
  if (pattern.empty() || !std::ranges::all_of(pattern, allowed))
    return fail("invalid label pattern \"" + std::string(pattern) + "\"");
  LabelPattern compiled;
  compiled.text_ = pattern;
  return compiled;
}

bool LabelPattern::matches(std::string_view label) const {
  // Greedy match with one back-tracking point: the last "*" seen.
  std::string_view p = text_;
  std::size_t pi = 0, li = 0, star = std::string_view::npos, resume = 0;
  while (li < label.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = li;
    } else if (pi < p.size() && p[pi] == label[li]) {
      ++pi;
      ++li;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star absorbs one more label character. For "a*c" against "abbc",
      // the scan retries from each later "b" until the "c" lines up.
      pi = star + 1;
      li = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace quintell::config
