/*
 * Opens the signalling WebSocket over plain TCP or over TLS, then sends and receives one
 * serialized protobuf message per binary frame. open builds a Stream that holds the TLS context, a
 * variant socket and the read buffer. It connects by the caller's deadline, runs the TLS handshake
 * for secure URLs, and hands over to upgrade, which does the HTTP upgrade with the bearer token
 * and then swaps the handshake timeout for the closing bound. Every failure becomes a readable
 * Error. send, receive and close visit the variant and treat the empty alternative as not
 * connected, and abandon closes the TCP socket underneath, both after close and from the
 * destructor.
 */
#include "signal_socket.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include <variant>

#include "server_text.h"

namespace room_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

using PlainSocket = websocket::stream<beast::tcp_stream>;
using SecureSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Defined only here, so the header can name Stream without the Beast and TLS types.
struct SignalSocket::Stream {
  // The TLS context must outlive the stream that uses it.
  std::unique_ptr<ssl::context> tls;
  // Holds monostate until open emplaces one of the two socket kinds, so every visit below has to
  // handle the empty alternative.
  std::variant<std::monostate, PlainSocket, SecureSocket> socket;
  // Reused by each receive and cleared at its start, so it holds one message at a time.
  beast::flat_buffer buffer;
};

namespace {

// After the upgrade this becomes the websocket handshake timeout, so it bounds the closing
// handshake and nothing else.
constexpr auto close_limit = std::chrono::seconds(2);
// Far above any join answer or update a real room sends; a bigger one is refused unread.
constexpr std::size_t message_limit = 8 * 1024 * 1024;

// Uses the Host header form, so messages show the host and port as the user wrote them.
std::string server_name(const SignalUrl& url) { return url.host_header; }

// Both Beast's stream expiry and the operating system's timeout report the whole bound. For
// example, a limit of 1500 ms gives "did not answer within 1.5 s".
quintell::Error connect_error(const SignalUrl& url, const error_code& ec, std::chrono::milliseconds limit) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out)
    return {fmt::format("the server {} did not answer within {}", server_name(url), seconds_text(limit)), {}};
  if (ec == asio::error::connection_refused)
    return {fmt::format("the server {} refused the connection (is the address right and the server running?)",
                        server_name(url)),
            {}};
  return {fmt::format("could not reach the server {}: {}", server_name(url), ec.message()), {}};
}

// The body is the server's text: it may be anything, echo our headers, or go on for megabytes.
quintell::Error upgrade_error(const http::response<http::string_body>& res, std::string_view token) {
  // The body goes through server_text together with the token before any part of it is placed in a
  // message.
  std::string body = server_text(res.body(), token);
  auto status = res.result_int();
  // 401 and 403 are reported as a refused token. Any other status is reported with its HTTP code.
  if (status == 401 || status == 403)
    return {body.empty() ? "the server refused the access token"
                         : fmt::format("the server refused the access token: {}", body),
            {}};
  auto head = fmt::format("the server refused the connection (HTTP {})", status);
  return {body.empty() ? head : fmt::format("{}: {}", head, body), {}};
}

template <class Socket>
websocket::stream_base::timeout ws_timeouts(std::chrono::steady_clock::duration handshake) {
  // Starts from Beast's client defaults, then turns off the idle timeout and keep-alive pings, so
  // a quiet but healthy connection is never dropped by the stream itself.
  auto t = websocket::stream_base::timeout::suggested(beast::role_type::client);
  t.handshake_timeout = handshake;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  return t;
}

template <class Socket>
quintell::Task<quintell::Result<void>> upgrade(Socket& ws, const SignalUrl& url, std::string_view token,
                                               std::chrono::steady_clock::time_point deadline,
                                               std::chrono::milliseconds limit) {
  // The TCP expiry set for connecting is cleared here, and the websocket handshake timeout takes
  // over what is left of the same deadline.
  beast::get_lowest_layer(ws).expires_never();
  // The remainder is floored at 1 ms, so a deadline that has already passed still gives a positive
  // timeout instead of zero or a negative one.
  auto left = std::max<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(),
                                                             std::chrono::milliseconds(1));
  ws.set_option(ws_timeouts<Socket>(left));
  std::string authorization = fmt::format("Bearer {}", token);
  // The header value is captured by value, so the decorator owns its copy for as long as the
  // stream keeps it.
  ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& req) {
    req.set(http::field::authorization, authorization);
    req.set(http::field::user_agent, "pelmora-room-client");
  }));
  websocket::response_type res;
  error_code ec;
  co_await ws.async_handshake(res, url.host_header, url.target, asio::redirect_error(asio::use_awaitable, ec));
  // upgrade_declined means the server answered with a non-101 response, and res then carries its
  // status and body.
  if (ec == websocket::error::upgrade_declined) co_return std::unexpected(upgrade_error(res, token));
  if (ec) co_return std::unexpected(connect_error(url, ec, limit));
  ws.binary(true);
  // A frame larger than message_limit then fails the read with message_too_big instead of being
  // buffered.
  ws.read_message_max(message_limit);
  // From here on reads wait as long as the session lives; only closing is bounded.
  auto timeouts = ws_timeouts<Socket>(close_limit);
  ws.set_option(timeouts);
  co_return quintell::Result<void>{};
}

}  // namespace

// Whole seconds print with no decimals, other values through {:g}. For example, 2000 gives "2 s"
// and 1500 gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

SignalSocket::SignalSocket(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
// The destructor closes the TCP socket if close was never awaited.
SignalSocket::~SignalSocket() { abandon(); }

quintell::Task<quintell::Result<std::unique_ptr<SignalSocket>>> SignalSocket::open(const SignalUrl& url,
    std::vector<tcp::endpoint> endpoints, std::string_view token, std::chrono::steady_clock::time_point deadline,
    std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_unique<Stream>();
  error_code ec;

  if (!url.secure) {
    auto& ws = stream->socket.emplace<PlainSocket>(ex);
    // The deadline covers TCP connect here, and in the secure branch the TLS handshake as well.
    // upgrade then clears it.
    beast::get_lowest_layer(ws).expires_at(deadline);
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(connect_error(url, ec, limit));
    auto up = co_await upgrade(ws, url, token, deadline, limit);
    if (!up) co_return std::unexpected(up.error());
  } else {
    stream->tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    // The system's default certificate store is used, the peer must present a valid chain, and the
    // callback below checks the certificate against url.host.
    stream->tls->set_default_verify_paths();
    stream->tls->set_verify_mode(ssl::verify_peer);
    auto& ws = stream->socket.emplace<SecureSocket>(ex, *stream->tls);
    auto& tls = ws.next_layer();
    tls.set_verify_callback(ssl::host_name_verification(url.host));
    // Server name indication carries host names only, never address literals.
    error_code not_an_address;
    // A parse failure means url.host is a name and not an address, and only then is server name
    // indication set.
    asio::ip::make_address(url.host, not_an_address);
    if (not_an_address && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
      co_return std::unexpected(
          quintell::Error{fmt::format("secure connection to {} failed: bad host name", server_name(url)), {}});
    beast::get_lowest_layer(ws).expires_at(deadline);
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(connect_error(url, ec, limit));
    co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    // A TLS handshake cut by the deadline gets the same "did not answer" text as a slow connect.
    if (ec == beast::error::timeout) co_return std::unexpected(connect_error(url, ec, limit));
    if (ec)
      co_return std::unexpected(
          quintell::Error{fmt::format("secure connection to {} failed: {}", server_name(url), ec.message()), {}});
    auto up = co_await upgrade(ws, url, token, deadline, limit);
    if (!up) co_return std::unexpected(up.error());
  }
  // The constructor is private, so std::make_unique cannot reach it.
  co_return std::unique_ptr<SignalSocket>(new SignalSocket(std::move(stream)));
}

quintell::Task<quintell::Result<void>> SignalSocket::send(const livekit::SignalRequest& request) {
  // Serialized into a local first, so the bytes stay in the coroutine frame for the whole write.
  std::string bytes = request.SerializeAsString();
  error_code ec;
  co_await std::visit(
      [&](auto& ws) -> quintell::Task<void> {
        // if constexpr picks the branch for each alternative, so the empty socket never reaches
        // async_write and reports not_connected instead.
        if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>)
          co_await ws.async_write(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        else
          ec = asio::error::not_connected;
      },
      stream_->socket);
  if (ec) co_return quintell::fail(fmt::format("signalling connection lost: {}", ec.message()));
  co_return quintell::Result<void>{};
}

quintell::Task<quintell::Result<livekit::SignalResponse>> SignalSocket::receive() {
  error_code ec;
  auto& buffer = stream_->buffer;
  buffer.clear();
  co_await std::visit(
      [&](auto& ws) -> quintell::Task<void> {
        if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>)
          co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        else
          ec = asio::error::not_connected;
      },
      stream_->socket);
  // A clean close, EOF, a reset and an HTTP end of stream all give the fixed signal_closed_text,
  // which callers can compare against.
  if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == http::error::end_of_stream)
    co_return quintell::fail(std::string(signal_closed_text));
  if (ec == websocket::error::message_too_big)
    co_return quintell::fail(
        fmt::format("the server sent a signalling message over the limit of {} MiB", message_limit >> 20));
  if (ec) co_return quintell::fail(fmt::format("signalling connection lost: {}", ec.message()));
  livekit::SignalResponse response;
  auto data = buffer.cdata();
  // The int cast cannot overflow, because reads are capped at message_limit.
  if (!response.ParseFromArray(data.data(), static_cast<int>(data.size())))
    co_return quintell::fail("the server sent a signalling message that could not be read");
  co_return response;
}

quintell::Task<void> SignalSocket::close() {
  error_code ec;
  co_await std::visit(
      [&](auto& ws) -> quintell::Task<void> {
        if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
          // The closing handshake is sent only on an open stream, and its error is ignored because
          // abandon closes the TCP socket afterwards either way.
          if (ws.is_open())
            co_await ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
        }
      },
      stream_->socket);
  abandon();
}

void SignalSocket::abandon() {
  if (!stream_) return;
  std::visit(
      [](auto& ws) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
          error_code ignored;
          // Errors are ignored, so abandon may run after close and again from the destructor.
          beast::get_lowest_layer(ws).socket().close(ignored);
        }
      },
      stream_->socket);
}

}  // namespace room_client
