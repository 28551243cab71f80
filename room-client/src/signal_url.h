#pragma once
// Turns the server URL that the page passes into the address of LiveKit's signalling socket.
#include <cstdint>
#include <string>
#include <string_view>

#include "quintell/error.h"

namespace room_client {

// The signalling protocol version we speak: above 12 so that leaves carry an action.
inline constexpr int signal_protocol_version = 16;

struct SignalUrl {
  bool secure = false;  // wss: TLS with certificate and host-name checks
  std::string host;
  std::string port;
  std::string host_header;  // host as written, with brackets and port when given
  std::string target;  // path and query, "/rtc?protocol=..."
};

struct ClientInfo {
  std::string sdk = "cpp";
  std::string version;
  std::string os = "linux";
  std::string os_version;
};

// Accepts ws, wss, http and https, with or without a path or a trailing slash. The token is not
// part of the result: it travels in the Authorization header.
quintell::Result<SignalUrl> build_signal_url(std::string_view server_url, bool auto_subscribe,
                                             const ClientInfo& client);

// The same address with the resume flags: the session of participant `sid` is taken up again.
SignalUrl resume_signal_url(const SignalUrl& url, std::string_view sid);

}  // namespace room_client
