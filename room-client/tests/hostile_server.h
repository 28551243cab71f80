#pragma once
// A signalling server that misbehaves on purpose, for the client's bounds: each connection is
// handed to a script that runs on a thread of its own with blocking socket calls.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "livekit_signal.pb.h"

namespace room_client::testing {

using HostileSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

class HostileServer {
 public:
  // `on_request` gets the plain connection and the request read from it, before any upgrade.
  using RequestScript = std::function<void(boost::asio::ip::tcp::socket&,
                                           const boost::beast::http::request<boost::beast::http::string_body>&)>;
  // `after_upgrade` gets the signalling socket once the upgrade was accepted.
  using SignalScript = std::function<void(HostileSocket&)>;

  static HostileServer before_upgrade(RequestScript on_request);
  static HostileServer after_upgrade(SignalScript script);
  ~HostileServer();
  HostileServer(HostileServer&&) = delete;

  std::string url() const;  // ws://127.0.0.1:PORT

 private:
  explicit HostileServer(std::function<void(boost::asio::ip::tcp::socket&)> serve);
  void accept_loop();

  std::function<void(boost::asio::ip::tcp::socket&)> serve_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::list<boost::asio::ip::tcp::socket> sockets_;
  std::list<std::thread> threads_;
  std::thread acceptor_thread_;
};

// Messages a server sends.
void send_signal(HostileSocket& ws, const livekit::SignalResponse& message);
livekit::SignalResponse join_response(const std::string& room);
// An offer as a LiveKit server writes it, with `sections` video sections.
livekit::SignalResponse offer_with_sections(int sections);
// An update announcing `count` participants with one video track each.
livekit::SignalResponse participant_flood(int count);
// Reads until the client closes the connection (or the server stops).
void read_until_closed(HostileSocket& ws);

}  // namespace room_client::testing
