#pragma once
// An access token goes into the request's Authorization header: only a token that a header can
// carry as it is may be sent, whether the page gave it or the server refreshed it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace room_client {

// Far above any token a LiveKit service issues, and below what the WebSocket library can put into
// one header field (64 KiB), past which it throws.
inline constexpr std::size_t access_token_limit = 32 * 1024;

// Nothing for a token that can be sent, or what is wrong with it, in words that follow
// "the access token ". A token has the characters of a bearer token (RFC 6750: letters, digits,
// "-._~+/", "=" at the end), as a JWT does; the token itself never appears in the text.
std::optional<std::string> access_token_problem(std::string_view token);

}  // namespace room_client
