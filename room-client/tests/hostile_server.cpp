#include "hostile_server.h"

#include <fmt/format.h>

namespace room_client::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

HostileServer::HostileServer(std::function<void(tcp::socket&)> serve)
    : serve_(std::move(serve)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

HostileServer HostileServer::before_upgrade(RequestScript on_request) {
  return HostileServer([on_request = std::move(on_request)](tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(socket, buffer, request, ec);
    if (!ec) on_request(socket, request);
  });
}

HostileServer HostileServer::after_upgrade(SignalScript script) {
  return HostileServer([script = std::move(script)](tcp::socket& socket) {
    HostileSocket ws(std::move(socket));
    ws.read_message_max(64 << 20);
    boost::system::error_code ec;
    ws.accept(ec);
    if (ec) return;
    ws.binary(true);
    try {
      script(ws);
    } catch (const boost::system::system_error&) {
      // The client went away in the middle of the script.
    }
  });
}

void HostileServer::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    std::lock_guard lock(mutex_);
    if (ec || stopping_) return;
    // The script works on a duplicate, so that stopping can shut the original down under it.
    auto& kept = sockets_.emplace_back(io_);
    kept.assign(tcp::v4(), dup(socket.native_handle()));
    threads_.emplace_back([this, s = std::move(socket)]() mutable { serve_(s); });
  }
}

HostileServer::~HostileServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    boost::system::error_code ignored;
    for (auto& s : sockets_) s.shutdown(tcp::socket::shutdown_both, ignored);
  }
  // Wakes the blocking accept.
  {
    tcp::socket poke(io_);
    boost::system::error_code ignored;
    poke.connect(acceptor_.local_endpoint(), ignored);
  }
  acceptor_thread_.join();
  for (auto& t : threads_) t.join();
}

std::string HostileServer::url() const { return fmt::format("ws://127.0.0.1:{}", acceptor_.local_endpoint().port()); }

void send_signal(HostileSocket& ws, const livekit::SignalResponse& message) {
  auto bytes = message.SerializeAsString();
  ws.write(asio::buffer(bytes));
}

livekit::SignalResponse join_response(const std::string& room) {
  livekit::SignalResponse out;
  auto* join = out.mutable_join();
  join->mutable_room()->set_sid("RM_hostile");
  join->mutable_room()->set_name(room);
  join->mutable_participant()->set_sid("PA_viewer");
  join->mutable_participant()->set_identity("viewer");
  join->set_subscriber_primary(true);
  join->set_ping_interval(5);
  join->set_ping_timeout(15);
  join->mutable_server_info()->set_version("hostile");
  join->mutable_server_info()->set_protocol(16);
  return out;
}

livekit::SignalResponse participant_flood(int count) {
  livekit::SignalResponse out;
  auto* update = out.mutable_update();
  for (int i = 0; i < count; ++i) {
    auto* p = update->add_participants();
    p->set_sid(fmt::format("PA_{}", i));
    p->set_identity(fmt::format("crowd-{}", i));
    p->set_state(livekit::ParticipantInfo::ACTIVE);
    p->set_version(1);
    auto* track = p->add_tracks();
    track->set_sid(fmt::format("TR_{}", i));
    track->set_type(livekit::VIDEO);
  }
  return out;
}

livekit::SignalResponse offer_with_sections(int sections) {
  std::string sdp =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE";
  for (int i = 0; i < sections; ++i) sdp += fmt::format(" {}", i);
  sdp += "\r\na=msid-semantic: WMS *\r\n";
  for (int i = 0; i < sections; ++i) {
    sdp += fmt::format(
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
        "a=ice-ufrag:hostile\r\na=ice-pwd:hostilehostilehostilehostile\r\n"
        "a=fingerprint:sha-256 "
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
        "a=setup:actpass\r\na=mid:{0}\r\na=sendonly\r\na=msid:PA_{0}|TR_{0} TR_{0}\r\na=rtcp-mux\r\n"
        "a=rtpmap:96 VP8/90000\r\na=ssrc:{1} cname:hostile\r\n",
        i, 1000 + i);
  }
  livekit::SignalResponse out;
  out.mutable_offer()->set_type("offer");
  out.mutable_offer()->set_sdp(std::move(sdp));
  out.mutable_offer()->set_id(1);
  return out;
}

void read_until_closed(HostileSocket& ws) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  while (!ec) {
    buffer.clear();
    ws.read(buffer, ec);
  }
}

}  // namespace room_client::testing
