#pragma once
// Text that a server sent (a refusal's body, names, sids, parse errors quoting its SDP), made fit
// for an error, a status or a log line.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace room_client {

// Long enough for every refusal text a LiveKit server writes.
inline constexpr std::size_t server_text_limit = 200;

// Drops invisible format characters (bidirectional controls such as U+202E, zero-width ones, the
// byte order mark, tags), turns control characters, line and paragraph separators and broken
// UTF-8 into blanks, removes each of `secrets` wherever it then appears (a server may echo the
// request's headers, or name things after the token), folds runs of blanks, and cuts the text to
// `limit` bytes on a character boundary, marking the cut with "…".
std::string server_text(std::string_view text, std::initializer_list<std::string_view> secrets,
                        std::size_t limit = server_text_limit);
inline std::string server_text(std::string_view text, std::string_view secret = {},
                               std::size_t limit = server_text_limit) {
  return server_text(text, {secret}, limit);
}

}  // namespace room_client
