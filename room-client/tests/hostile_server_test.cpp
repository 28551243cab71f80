// Servers that misbehave on purpose: every connect ends within its bound with its own cause, and
// neither the runtime's end nor the process's exit waits for a session that is still busy.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <future>

#include "async_wait.h"
#include "hostile_server.h"
#include "quintell/log.h"
#include "quintell/runtime.h"
#include "room_client/livekit_connector.h"

namespace room_client {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using testing::HostileServer;
using testing::HostileSocket;

// Short only where the case is about time; on a busy machine even a quick failure takes a while.
constexpr std::chrono::milliseconds short_bound = 2s;
constexpr std::chrono::milliseconds the_bound = 15s;
const std::string token = "header.payload.signature";

class HostileServers : public ::testing::Test {
 protected:
  // The connect's error text; a connect that outlives its bound by more than a little fails.
  std::string connect(const std::string& url, std::chrono::milliseconds bound = the_bound,
                      std::string name_servers = {}) {
    auto connector = make_livekit_connector(
        rt_->executor(), {.connect_timeout = bound, .loopback_only = true, .name_servers = std::move(name_servers)});
    auto joined = rt_->block_on(testing::within(testing::boxed(connector->connect(url, token, {})), bound + 2s));
    if (!joined) {
      ADD_FAILURE() << "the connect outlived its bound";
      return {};
    }
    EXPECT_FALSE(**joined);
    return **joined ? std::string() : (*joined)->error().text();
  }

  // The runtime ends, and with it every session, without waiting for a busy one.
  void TearDown() override {
    auto ended = std::make_shared<std::promise<void>>();
    auto done = ended->get_future();
    std::thread([rt = std::move(rt_), ended]() mutable {
      rt.reset();
      ended->set_value();
    }).detach();
    if (done.wait_for(10s) != std::future_status::ready) {
      std::fprintf(stderr, "the runtime did not end within 10 s\n");
      std::_Exit(1);
    }
  }

  std::unique_ptr<quintell::Runtime> rt_ = std::make_unique<quintell::Runtime>(2);
};

TEST_F(HostileServers, ParticipantFloodEndsTheConnectWithTheCap) {
  for (bool in_join : {true, false}) {
    auto server = HostileServer::after_upgrade([&](HostileSocket& ws) {
      auto join = testing::join_response("flood");
      auto flood = testing::participant_flood(50'000);
      if (in_join) {
        *join.mutable_join()->mutable_other_participants() = flood.update().participants();
        testing::send_signal(ws, join);
      } else {
        testing::send_signal(ws, join);
        testing::send_signal(ws, flood);
      }
      testing::read_until_closed(ws);
    });
    EXPECT_EQ(connect(server.url()), "the server announced more than 10000 participants") << in_join;
  }
}

TEST_F(HostileServers, OfferWithThousandsOfSectionsEndsTheConnectWithTheCap) {
  auto server = HostileServer::after_upgrade([](HostileSocket& ws) {
    testing::send_signal(ws, testing::join_response("sections"));
    testing::send_signal(ws, testing::offer_with_sections(5000));
    testing::read_until_closed(ws);
  });
  EXPECT_EQ(connect(server.url()), "the server offered more than 256 media sections");
}

TEST_F(HostileServers, NameServersThatNeverAnswerEndTheConnectAtTheBound) {
  // A local name server stub that takes every query and answers none.
  asio::io_context io;
  asio::ip::udp::socket stub(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto servers = "127.0.0.1:" + std::to_string(stub.local_endpoint().port());
  EXPECT_EQ(connect("wss://never-answers.test", short_bound, servers),
            "could not look up the server never-answers.test within 2 s");
}

TEST_F(HostileServers, RefusalWithAHugeBodyIsCutCleanedAndCarriesNoToken) {
  auto server = HostileServer::before_upgrade([](asio::ip::tcp::socket& socket, const auto& request) {
    // Echoes the request's headers, as some proxies do, inside a megabyte of noise.
    std::string echo;
    for (const auto& field : request) echo += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    http::response<http::string_body> res{http::status::internal_server_error, 11};
    res.body() = "\x1b[2J\r" + echo + std::string(1 << 20, 'x');
    res.prepare_payload();
    boost::system::error_code ignored;
    http::write(socket, res, ignored);
  });
  auto text = connect(server.url());
  EXPECT_TRUE(text.starts_with("the server refused the connection (HTTP 500): ")) << text;
  EXPECT_LE(text.size(), 300u) << text;
  EXPECT_TRUE(text.ends_with("…")) << text;
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      << text;
}

// A server that names things after the token, with bidirectional controls and line breaks: the
// log shows none of it, whether the room client or the camera core writes the line.
TEST_F(HostileServers, NamesFromTheServerAreCleanedBeforeAnyLogLine) {
  quintell::log::Capture capture("info");
  auto server = HostileServer::after_upgrade([](HostileSocket& ws) {
    auto join = testing::join_response(token);
    join.mutable_join()->mutable_participant()->set_identity("viewer\xe2\x80\xae" "gnp.exe");
    join.mutable_join()->mutable_server_info()->set_version("1.0\r\n[fake] line " + token);
    auto* persona = join.mutable_join()->add_other_participants();
    persona->set_sid("PA_persona");
    persona->set_identity(token + "\xe2\x81\xa6");
    testing::send_signal(ws, join);
    testing::read_until_closed(ws);
  });
  connect(server.url(), short_bound);
  // The room client's own lines; libwebrtc's may run over several lines.
  auto records = capture.records("livekit");
  ASSERT_TRUE(std::ranges::any_of(records, [](auto& r) { return r.message.starts_with("joined room [token] as viewergnp.exe"); }));
  for (const auto& r : records) {
    EXPECT_EQ(r.message.find(token), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("\xe2\x80\xae"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("\xe2\x81\xa6"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find_first_of("\r\n"), std::string::npos) << r.message;
  }
}

// A token no header can carry is refused before any connection is made, saying what is wrong.
TEST_F(HostileServers, PageTokensNoHeaderCanCarryAreRefusedBeforeConnecting) {
  std::atomic<int> requests = 0;
  auto server = HostileServer::before_upgrade([&](asio::ip::tcp::socket&, const auto&) { ++requests; });
  auto connector = make_livekit_connector(rt_->executor(), {.connect_timeout = the_bound, .loopback_only = true});
  struct Case {
    std::string token, expected;
  };
  for (const auto& c : {Case{std::string(70'000, 'a'), "the access token is too long (70000 bytes, at most 32768)"},
                        Case{token + "\r\nX-Injected: 1", "the access token holds a character that no token has (byte 25 of 39)"}}) {
    auto joined = rt_->block_on(testing::within(testing::boxed(connector->connect(server.url(), c.token, {})), 5s));
    ASSERT_TRUE(joined) << "the connect waited";
    ASSERT_FALSE(**joined);
    EXPECT_EQ((*joined)->error().text(), c.expected);
  }
  EXPECT_EQ(requests, 0) << "a request went out";
}

TEST_F(HostileServers, FailuresBeforeTheJoinKeepTheirOwnCause) {
  struct Case {
    std::function<void(HostileSocket&)> script;
    std::chrono::milliseconds bound;
    std::string expected;
  };
  auto send_bytes = [](std::string bytes) {
    return [bytes](HostileSocket& ws) {
      ws.write(asio::buffer(bytes));
      testing::read_until_closed(ws);
    };
  };
  std::vector<Case> cases{
      {send_bytes("\xff\xff\xff\xff not a signalling message"),
       the_bound, "the server sent a signalling message that could not be read"},
      {send_bytes(std::string(9 << 20, '\0')), the_bound, "the server sent a signalling message over the limit of 8 MiB"},
      {[](HostileSocket& ws) { ws.close(boost::beast::websocket::close_code::normal); }, the_bound,
       "the server closed the connection before the room was joined"},
      {[](HostileSocket& ws) { testing::read_until_closed(ws); }, short_bound,
       "the server {} did not let us join within 2 s"},
      {[](HostileSocket& ws) {
         testing::send_signal(ws, testing::join_response("no-offer"));
         testing::read_until_closed(ws);
       },
       short_bound, "the media connection to {} did not come up within 2 s"},
  };
  for (auto& c : cases) {
    auto server = HostileServer::after_upgrade(c.script);
    auto host = server.url().substr(5);
    auto expected = c.expected;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, host);
    EXPECT_EQ(connect(server.url(), c.bound), expected);
  }
}

}  // namespace
}  // namespace room_client
