#pragma once
// The signalling WebSocket: one binary protobuf message per frame, ws or wss.
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "livekit_signal.pb.h"
#include "quintell/error.h"
#include "quintell/runtime.h"
#include "signal_url.h"

namespace room_client {

class SignalSocket {
 public:
  ~SignalSocket();
  SignalSocket(const SignalSocket&) = delete;
  SignalSocket& operator=(const SignalSocket&) = delete;

  // Connects to one of `endpoints`, (for wss) checks the certificate and host name, and
  // upgrades, all by `deadline`; `limit` is the whole bound, for the texts. The token goes in the
  // Authorization header. A refusal before the upgrade carries the server's own text, cleaned.
  static quintell::Task<quintell::Result<std::unique_ptr<SignalSocket>>> open(
      const SignalUrl& url, std::vector<boost::asio::ip::tcp::endpoint> endpoints, std::string_view token,
      std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit);

  // One read and one write may be in flight at once, both on the caller's strand.
  quintell::Task<quintell::Result<void>> send(const livekit::SignalRequest& request);
  // Fails with `signal_closed_text` when the server closed the connection.
  quintell::Task<quintell::Result<livekit::SignalResponse>> receive();
  // The closing handshake, bounded; a pending receive ends with an error.
  quintell::Task<void> close();
  // Drops the connection at once.
  void abandon();

 private:
  struct Stream;
  explicit SignalSocket(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

inline constexpr std::string_view signal_closed_text = "the server closed the signalling connection";

// "2 s", "15 s", "1.5 s": a bound as a user reads it.
std::string seconds_text(std::chrono::milliseconds limit);

}  // namespace room_client
