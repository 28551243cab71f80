#pragma once
// Text that a server sent (a refusal's body, names, parse errors quoting its SDP), made fit for
// an error, a status or a log line.
#include <cstddef>
#include <string>
#include <string_view>

namespace room_client {

// Long enough for every refusal text a LiveKit server writes.
inline constexpr std::size_t server_text_limit = 200;

// Removes `secret` wherever it appears (a server may echo the request's headers), turns control
// characters and broken UTF-8 into blanks, folds runs of blanks, and cuts the text to `limit`
// bytes on a character boundary, marking the cut with "…".
std::string server_text(std::string_view text, std::string_view secret = {}, std::size_t limit = server_text_limit);

}  // namespace room_client
