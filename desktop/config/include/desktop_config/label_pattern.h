#pragma once
// A window or web-view label pattern: "*" stands for any run of characters, the rest is literal.
#include <string>
#include <string_view>

#include "quintell/error.h"

namespace quintell::config {

class LabelPattern {
 public:
  // Labels hold letters, digits, "-", "/", ":" and "_"; a pattern may add "*".
  static Result<LabelPattern> compile(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }
  bool operator==(const LabelPattern&) const = default;

 private:
  std::string text_;
};

}  // namespace quintell::config
