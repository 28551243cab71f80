// Connects that cannot succeed end with a text a user can act on, and within the bound.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <thread>

#include "async_wait.h"
#include "quintell/runtime.h"
#include "room_client/livekit_connector.h"

namespace room_client {
namespace {

namespace asio = boost::asio;
using testing::boxed;
using tcp = asio::ip::tcp;

// A local TCP server on its own thread that does `on_accept` with every connection.
class LocalServer {
 public:
  explicit LocalServer(std::function<void(tcp::socket&)> on_accept) : on_accept_(std::move(on_accept)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LocalServer() {
    asio::post(io_, [this] {
      acceptor_.close();
      for (auto& s : sockets_) s.close();
    });
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  asio::io_context& io() { return io_; }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      sockets_.push_back(std::move(socket));
      on_accept_(sockets_.back());
      accept();
    });
  }
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::list<tcp::socket> sockets_;
  std::function<void(tcp::socket&)> on_accept_;
  std::thread thread_;
};

class ConnectFailure : public ::testing::Test {
 protected:
  std::string connect(const std::string& url, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto connector = make_livekit_connector(rt_.executor(), {.connect_timeout = limit, .loopback_only = true});
    auto joined = *rt_.block_on(boxed(connector->connect(url, "header.payload.signature", {})));
    EXPECT_FALSE(joined);
    return joined ? std::string() : joined.error().text();
  }
  quintell::Runtime rt_{2};
};

TEST_F(ConnectFailure, RefusedPortSaysTheServerRefused) {
  unsigned short port;
  {
    LocalServer gone([](tcp::socket&) {});
    port = gone.port();
  }
  auto text = connect("ws://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(text, "the server 127.0.0.1:" + std::to_string(port) +
                      " refused the connection (is the address right and the server running?)");
}

TEST_F(ConnectFailure, UnknownHostSaysSo) {
  auto text = connect("wss://no-such-host.invalid");
  EXPECT_EQ(text, "could not find the server no-such-host.invalid (check the address)");
}

TEST_F(ConnectFailure, SilentServerTimesOutAtTheBound) {
  LocalServer silent([](tcp::socket&) {});
  for (bool secure : {false, true}) {
    auto text = connect(std::string(secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(silent.port()),
                        std::chrono::milliseconds(1500));
    EXPECT_EQ(text, "the server 127.0.0.1:" + std::to_string(silent.port()) + " did not answer within 1.5 s");
  }
}

TEST_F(ConnectFailure, PlainServerBehindWssIsATlsFailure) {
  LocalServer plain([](tcp::socket& s) {
    static const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    asio::async_write(s, asio::buffer(answer), [](auto, auto) {});
  });
  auto text = connect("wss://127.0.0.1:" + std::to_string(plain.port()));
  EXPECT_TRUE(text.starts_with("secure connection to 127.0.0.1:" + std::to_string(plain.port()) + " failed: "))
      << text;
}

TEST_F(ConnectFailure, UntrustedCertificateIsRefused) {
  auto dir = std::filesystem::temp_directory_path() / ("room-client-cert-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto key = (dir / "key.pem").string();
  auto cert = (dir / "cert.pem").string();
  auto made = std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                           " -out " + cert + " >/dev/null 2>&1")
                              .c_str());
  ASSERT_EQ(made, 0) << "openssl could not make a certificate";

  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(cert);
  tls.use_private_key_file(key, asio::ssl::context::pem);
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = std::to_string(acceptor.local_endpoint().port());
  // One connection, served to the end of its handshake, which the client breaks off.
  std::thread server([&] {
    tcp::socket socket = acceptor.accept();
    asio::ssl::stream<tcp::socket&> stream(socket, tls);
    boost::system::error_code ignored;
    stream.handshake(asio::ssl::stream_base::server, ignored);
  });
  auto text = connect("wss://127.0.0.1:" + port);
  server.join();
  EXPECT_TRUE(text.starts_with("secure connection to 127.0.0.1:" + port + " failed: ")) << text;
  EXPECT_NE(text.find("certificate verify failed"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

TEST_F(ConnectFailure, BadUrlIsRefusedBeforeAnyConnection) {
  EXPECT_EQ(connect("ftp://127.0.0.1"), "the server URL must start with ws://, wss://, http:// or https://");
}

}  // namespace
}  // namespace room_client
