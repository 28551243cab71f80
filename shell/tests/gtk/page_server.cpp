/*
 * Runs a small blocking HTTP/1 server for tests on Boost.Beast. The constructor binds a loopback
 * IPv4 acceptor on an OS-chosen port, tries an IPv6 loopback acceptor on the same port, and starts
 * one accept thread per acceptor. Each accepted connection gets its own detached thread in serve,
 * which stores POST /report bodies and answers any other request with a file under root. The
 * shared_ptr State keeps detached threads valid after the PageServer goes, and reports are guarded
 * by its mutex and signalled through its condition variable for wait_report.
 */
#include "page_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace quintell::shell::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct PageServer::State {
  std::filesystem::path root;
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  // Set from the IPv4 bind and reused for IPv6, so one port reaches both loopbacks.
  unsigned short port = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<std::string> reports;
  std::vector<std::thread> threads;
};

namespace {

// Chosen by extension alone: "a.html" gives "text/html; charset=utf-8", and anything but .html and
// .js is sent as binary.
std::string content_type(const std::filesystem::path& path) {
  auto ext = path.extension();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript";
  return "application/octet-stream";
}

// One connection, as many requests as the client sends on it.
void serve(std::shared_ptr<PageServer::State> state, tcp::socket socket) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    boost::system::error_code ec;
    // Any read error, including the peer closing, ends this connection's thread.
    http::read(socket, buffer, request, ec);
    if (ec) return;
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::cache_control, "no-store");
    std::string target(request.target());
    // Drops the query string, so "/report?x=1" still counts as a report.
    auto path = target.substr(0, target.find('?'));
    if (request.method() == http::verb::post && path == "/report") {
      {
        // Scoped so the lock is released before notify_all and woken waiters can take the mutex at
        // once.
        std::lock_guard lock(state->mutex);
        state->reports.push_back(request.body());
      }
      state->cv.notify_all();
      response.result(http::status::no_content);
    } else {
      // relative_path strips the leading "/" so the target joins under root instead of replacing
      // it: "/p/a.html" becomes root/p/a.html.
      auto file = state->root / std::filesystem::path(path).relative_path();
      std::ifstream in(file, std::ios::binary);
      if (path.find("..") != std::string::npos || !in) {
        response.result(http::status::not_found);
      } else {
        std::stringstream body;
        body << in.rdbuf();
        response.result(http::status::ok);
        response.set(http::field::content_type, content_type(file));
        response.body() = body.str();
      }
    }
    // Sets Content-Length so a keep-alive client knows where this response ends.
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !response.keep_alive()) return;
  }
}

void accept_loop(std::shared_ptr<PageServer::State> state, tcp::acceptor* acceptor) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(state->io);
    acceptor->accept(socket, ec);
    // An accept error, as after the destructor's shutdown, ends this thread.
    if (ec) return;
    // A thread a connection: a browser keeps idle connections open.
    std::thread(serve, state, std::move(socket)).detach();
  }
}

}  // namespace

PageServer::PageServer(std::filesystem::path root) : state_(std::make_shared<State>()) {
  state_->root = std::move(root);
  // Port 0 lets the OS pick a free port, read back on the next line.
  auto v4 = std::make_unique<tcp::acceptor>(state_->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  state_->port = v4->local_endpoint().port();
  state_->acceptors.push_back(std::move(v4));
  try {
    // Built step by step so v6_only is set before bind, leaving IPv4 traffic to the first
    // acceptor.
    auto v6 = std::make_unique<tcp::acceptor>(state_->io);
    tcp::endpoint endpoint(asio::ip::make_address("::1"), state_->port);
    v6->open(endpoint.protocol());
    v6->set_option(asio::ip::v6_only(true));
    v6->bind(endpoint);
    v6->listen();
    state_->acceptors.push_back(std::move(v6));
  } catch (const std::exception&) {
    // No IPv6 loopback here: "localhost" then means 127.0.0.1 only.
  }
  for (auto& acceptor : state_->acceptors) state_->threads.emplace_back(accept_loop, state_, acceptor.get());
}

PageServer::~PageServer() {
  for (auto& acceptor : state_->acceptors) {
    // Wakes the accept blocked on it.
    ::shutdown(acceptor->native_handle(), SHUT_RDWR);
  }
  // Detached, so destruction does not wait for accept threads; they hold their own reference to
  // state.
  for (auto& t : state_->threads) t.detach();
}

unsigned short PageServer::port() const { return state_->port; }

// A copy taken under the lock, so callers never read while serving threads append.
std::vector<std::string> PageServer::reports() const {
  std::lock_guard lock(state_->mutex);
  return state_->reports;
}

std::optional<std::string> PageServer::wait_report(std::string_view needle, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  std::optional<std::string> found;
  // The predicate reruns on every notify and spurious wakeup, scanning reports in arrival order,
  // so the earliest match wins; found stays empty if the timeout passes first.
  state_->cv.wait_for(lock, timeout, [&] {
    for (auto& r : state_->reports)
      if (r.find(needle) != std::string::npos) {
        found = r;
        return true;
      }
    return false;
  });
  return found;
}

}  // namespace quintell::shell::testing
