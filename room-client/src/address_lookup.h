#pragma once
// The server's address look-up, bounded and abandonable: the system's own resolver call cannot
// be stopped, and against name servers that never answer it holds a connect for half a minute.
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "quintell/error.h"
#include "quintell/runtime.h"

namespace room_client {

// The addresses of `host` (a name or an address literal) for TCP `port`, or why there are none.
// Ends within `limit`; an abort of the calling task ends it at once. `name_servers` ("ip:port"
// separated by commas) replaces the system's name servers when not empty.
quintell::Task<quintell::Result<std::vector<boost::asio::ip::tcp::endpoint>>> look_up_address(
    std::string host, std::string port, std::string name_servers, std::chrono::milliseconds limit);

}  // namespace room_client
