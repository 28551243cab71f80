// The sockets of a room's ICE across restarts, made on a real socket server: which of them a
// restart closes, and when.
#include "ice_socket_factory.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace room_client {
namespace {

class IceSockets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(network_->Start()); }
  void TearDown() override {
    network_->BlockingCall([&] { made_.clear(); });
    network_->Stop();
  }

  // Made and bound on the network thread, as libwebrtc's ports do.
  rtc::Socket* udp() {
    return network_->BlockingCall([&] {
      made_.emplace_back(factory_.CreateSocket(AF_INET, SOCK_DGRAM));
      made_.back()->Bind(rtc::SocketAddress("127.0.0.1", 0));
      return made_.back().get();
    });
  }

  // A packet whose first bytes say what it is: 0 a STUN check, 128 RTP, 23 DTLS, 64 TURN
  // channel data, which wraps a packet after a 4-byte header.
  void send(rtc::Socket* socket, std::vector<std::uint8_t> head) {
    network_->BlockingCall([&] {
      head.resize(24);
      socket->SendTo(head.data(), head.size(), rtc::SocketAddress("127.0.0.1", 9));
    });
  }
  void send(rtc::Socket* socket, std::uint8_t first) { send(socket, std::vector<std::uint8_t>{first}); }

  void restart() {
    factory_.ice_restarted();
  }

  // Whether the socket still holds its port. Asked on the network thread, so after every
  // closing the calls before it asked for.
  bool holds_port(rtc::Socket* socket) {
    const auto port = network_->BlockingCall([&] { return socket->GetLocalAddress().port(); });
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(probe);
    return taken;
  }

  std::unique_ptr<rtc::Thread> network_ = rtc::Thread::CreateWithSocketServer();
  IceSocketFactory factory_{*network_->socketserver(), *network_};
  std::vector<std::unique_ptr<rtc::Socket>> made_;
};

TEST_F(IceSockets, ARestartClosesTheOlderSocketsButTheOneCarryingTheMedia) {
  auto* media = udp();
  auto* backup = udp();
  send(media, 128);
  send(backup, 0);
  restart();
  auto* fresh = udp();
  send(fresh, 0);
  EXPECT_TRUE(holds_port(media));
  EXPECT_FALSE(holds_port(backup));
  EXPECT_TRUE(holds_port(fresh));
  // The closed socket drops what it is given, as a network that loses packets would.
  send(backup, 128);
  EXPECT_TRUE(holds_port(media));
}

TEST_F(IceSockets, MediaMovingToTheRestartsSocketsClosesTheOldMediaSocket) {
  // RTP, DTLS, and RTP wrapped in TURN channel data all carry media; a STUN check never does.
  const std::vector<std::vector<std::uint8_t>> carrying{{128}, {23}, {64, 0, 0, 20, 128}};
  for (const auto& head : carrying) {
    auto* media = udp();
    send(media, 128);
    restart();
    auto* fresh = udp();
    send(fresh, 0);
    EXPECT_TRUE(holds_port(media)) << "a check on the restart's socket is not media";
    send(fresh, {64, 0, 0, 20, 0});
    EXPECT_TRUE(holds_port(media)) << "a check wrapped in channel data is not media";
    send(fresh, head);
    EXPECT_FALSE(holds_port(media)) << int(head[0]);
    EXPECT_TRUE(holds_port(fresh));
  }
}

TEST_F(IceSockets, WithoutARestartNoSocketIsClosed) {
  // Continual gathering adds sockets for new networks in the same generation; the media moving
  // between them keeps the others as backups.
  auto* first = udp();
  auto* second = udp();
  send(first, 128);
  send(second, 128);
  send(first, 128);
  EXPECT_TRUE(holds_port(first));
  EXPECT_TRUE(holds_port(second));
}

}  // namespace
}  // namespace room_client
