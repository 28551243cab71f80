#include "server_text.h"

#include <cstdint>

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

char32_t code_point(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (s.size()) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1f) << 6 | (b(1) & 0x3f);
    case 3: return (b(0) & 0x0f) << 12 | (b(1) & 0x3f) << 6 | (b(2) & 0x3f);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3f) << 12 | (b(2) & 0x3f) << 6 | (b(3) & 0x3f);
  }
}

// C0, DEL, C1, and the line and paragraph separators: each starts a line or drives a terminal
// somewhere.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

// Unicode's format characters (general category Cf, Unicode 15): invisible, yet they reorder text
// (U+202E shows what follows reversed), hide in names, or join what looks apart.
bool is_format(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range format[] = {
      {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},
      {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x202a, 0x202e},
      {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
      {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
      {0xe0020, 0xe007f},
  };
  for (const auto& range : format)
    if (c >= range.first && c <= range.last) return true;
  return false;
}

// Valid UTF-8 without format characters; every control character and broken byte a blank.
std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto n = utf8_length(text);
    if (n == 0) {
      out.push_back(' ');
      n = 1;
    } else if (auto c = code_point(text.substr(0, n)); is_control(c)) {
      out.push_back(' ');
    } else if (!is_format(c)) {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string without(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  std::string out;
  std::string_view rest = text;
  for (std::size_t at; (at = rest.find(secret)) != std::string_view::npos;) {
    out.append(rest.substr(0, at));
    out.append("[token]");
    rest.remove_prefix(at + secret.size());
  }
  out.append(rest);
  return out;
}

}  // namespace

std::string server_text(std::string_view text, std::initializer_list<std::string_view> secrets, std::size_t limit) {
  // The secrets go after the invisible characters, which could otherwise hide one from the search,
  // and before the cut, which could otherwise leave the start of one.
  std::string clean = visible(text);
  for (auto secret : secrets) clean = without(std::move(clean), secret);

  std::string out;
  bool cut = false;
  std::string_view rest = clean;
  while (!rest.empty()) {
    auto n = utf8_length(rest);  // always a whole character here
    if (rest[0] == ' ') {
      if (!out.empty() && out.back() != ' ') {
        if (out.size() + 1 > limit) { cut = true; break; }
        out.push_back(' ');
      }
    } else {
      if (out.size() + n > limit) { cut = true; break; }
      out.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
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
