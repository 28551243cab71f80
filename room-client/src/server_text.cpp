#include "server_text.h"

namespace room_client {
namespace {

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not a valid one.
std::size_t utf8_length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto c0 = b(0);
  std::size_t n = c0 < 0x80 ? 1 : (c0 >= 0xc2 && c0 <= 0xdf) ? 2 : (c0 & 0xf0) == 0xe0 ? 3 : (c0 >= 0xf0 && c0 <= 0xf4) ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((b(i) & 0xc0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (n == 3 && ((c0 == 0xe0 && b(1) < 0xa0) || (c0 == 0xed && b(1) >= 0xa0))) return 0;
  if (n == 4 && ((c0 == 0xf0 && b(1) < 0x90) || (c0 == 0xf4 && b(1) >= 0x90))) return 0;
  return n;
}

bool is_control(std::string_view character) {
  auto c0 = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return c0 < 0x20 || c0 == 0x7f;
  return character.size() == 2 && c0 == 0xc2 && static_cast<unsigned char>(character[1]) <= 0x9f;
}

}  // namespace

std::string server_text(std::string_view text, std::string_view secret, std::size_t limit) {
  std::string scrubbed;
  if (!secret.empty()) {
    for (std::size_t at; (at = text.find(secret)) != std::string_view::npos;) {
      scrubbed.append(text.substr(0, at));
      scrubbed.append("[token]");
      text.remove_prefix(at + secret.size());
    }
    scrubbed.append(text);
    text = scrubbed;
  }

  std::string out;
  bool cut = false;
  while (!text.empty()) {
    auto n = utf8_length(text);
    bool blank = n == 0 || is_control(text.substr(0, n)) || text[0] == ' ';
    if (n == 0) n = 1;
    if (blank) {
      if (!out.empty() && out.back() != ' ') {
        if (out.size() + 1 > limit) { cut = true; break; }
        out.push_back(' ');
      }
    } else {
      if (out.size() + n > limit) { cut = true; break; }
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (cut) {
    // Room for the mark, without splitting a character.
    while (!out.empty() && out.size() + 3 > limit) {
      while ((static_cast<unsigned char>(out.back()) & 0xc0) == 0x80) out.pop_back();
      out.pop_back();
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "…";
  }
  return out;
}

}  // namespace room_client
