/*
 * Checks a token before it goes into a header: its length against access_token_limit first, then
 * each byte before any trailing '=' padding against the bearer-token characters.
 */
#include "access_token.h"

#include <fmt/format.h>

namespace room_client {
namespace {

bool token_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '/';
}

}  // namespace

std::optional<std::string> access_token_problem(std::string_view token) {
  if (token.size() > access_token_limit)
    return fmt::format("is too long ({} bytes, at most {})", token.size(), access_token_limit);
  // Only '=' at the very end is cut off: for "ab==" the body is "ab", while "a=b" fails at byte 2.
  auto body = token.substr(0, token.find_last_not_of('=') + 1);
  for (std::size_t i = 0; i < body.size(); ++i)
    if (!token_character(body[i]))
      return fmt::format("holds a character that no token has (byte {} of {})", i + 1, token.size());
  return std::nullopt;
}

}  // namespace room_client
