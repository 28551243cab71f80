#pragma once
// Splits text at every `separator`, keeping empty fields: "a..b" gives "a", "", "b".
#include <string_view>
#include <vector>

namespace quintell {

inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

}  // namespace quintell
