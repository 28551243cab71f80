// The camera core on the real room client while the connection to the room breaks: the room is
// resumed or rejoined with no disconnect reaching the core, and ended, saying that it could not
// be joined again, when the server stays away.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "async_wait.h"
#include "quintell/log.h"
#include "quintell/runtime.h"
#include "quintell/testing/eventually.h"
#include "room_client/reconnect_policy.h"
#include "room_client/livekit_connector.h"
#include "status_log.h"
#include "test_server.h"
#include "vcam_fixture.h"
#include "vcam/testing/recording_sink.h"
#include "vcam/vcam.h"

namespace room_client {
namespace {

using namespace std::chrono_literals;
using quintell::log::Level;
using quintell::testing::eventually;
using testing::StatusLog;
using testing::TestServer;
using vcam::VcamStatus;

// Each test gets the fixture's camera and log capture; status_ records every status the camera
// passes through, so a test can check that a reconnect stayed hidden from the core.
class VcamReconnect : public testing::VcamOnTestServer {
 protected:
  // Joins `room` with the persona streaming and returns once its frames reach the camera.
  void stream(TestServer& server, const std::string& room) {
    // The persona publishes before the viewer joins, at the 320x240 size that streaming is awaited
    // with below.
    server.publish(room, "persona", 320, 240);
    token_ = server.token(room, "viewer");
    auto started = rt_.block_on(vcam_.start(server.url(), token_));
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_TRUE(status_.wait_for(VcamStatus::streaming(320, 240)));
    ASSERT_TRUE(record_->wait_for_frames(2, 10s));
  }

  // Only records from the livekit target count, and a prefix match lets callers ignore the rest of
  // the message.
  bool logged(Level level, std::string_view prefix) const {
    auto records = capture_.records("livekit");
    return std::ranges::any_of(records, [&](auto& r) { return r.level == level && r.message.starts_with(prefix); });
  }

  bool wait_logged(Level level, std::string_view prefix, std::chrono::milliseconds limit = 30s) const {
    return eventually([&] { return logged(level, prefix); }, limit);
  }

  // Checks the whole capture so far. A "vcam: disconnected" line from the core means a lost room
  // reached it, and the token that stream keeps in token_ must appear in no record of any target.
  void expect_no_disconnect_and_no_token() const {
    for (const auto& m : capture_.messages("vcam_core"))
      EXPECT_FALSE(m.starts_with("vcam: disconnected")) << "the core saw the room lost: " << m;
    for (const auto& r : capture_.records())
      EXPECT_EQ(r.message.find(token_), std::string::npos) << "the token was logged: " << r.message;
  }

  // Declared in the subclass, so it is built after the base's rt_ and vcam_ and destroyed before
  // them; its task is aborted while the runtime still exists.
  StatusLog status_{rt_, vcam_};
  std::string token_;
};


// The UDP sockets this process holds open.
std::size_t open_udp_sockets() {
  std::set<std::string> udp;
  // These tables list the UDP sockets of the whole network namespace, so only inodes that also sit
  // behind one of this process's descriptors are counted.
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      // The loop has no body: it reads up to ten whitespace-separated fields and leaves the tenth,
      // the socket inode, in `field`.
      for (int i = 0; i <= 9 && fields >> field; ++i) {
      }
      // Stored in the form that readlink gives for a socket descriptor, such as socket:[12345].
      udp.insert("socket:[" + field + "]");
    }
  }
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  while (auto* entry = readdir(dir)) {
    char link[64];
    const auto path = std::string("/proc/self/fd/") + entry->d_name;
    // readlink does not end its text with a null, so the string is built from the returned length.
    const auto n = readlink(path.c_str(), link, sizeof link);
    if (n > 0 && udp.contains(std::string(link, n))) ++count;
  }
  closedir(dir);
  return count;
}

// The non-idle statuses of one uninterrupted session; a resume hidden from the core leaves this
// sequence unchanged.
const std::vector<VcamStatus> streamed{VcamStatus::connecting(), VcamStatus::waiting_for_persona(),
                                       VcamStatus::streaming(320, 240)};

// Every idle entry is removed, wherever it occurs, so the comparison only covers the non-idle
// sequence.
std::vector<VcamStatus> without_idle(std::vector<VcamStatus> seen) {
  std::erase(seen, VcamStatus::idle());
  return seen;
}

TEST_F(VcamReconnect, SignallingDropIsResumedAndFramesComeBackUnseenByTheCore) {
  ASSERT_NO_FATAL_FAILURE(stream(*server_, "drop"));
  server_->drop_signal("drop", "viewer");
  // "after 1 attempt" means the first resume attempt succeeded.
  ASSERT_TRUE(wait_logged(Level::info, "resumed room drop after 1 attempt"));
  auto frames = record_->frames();
  EXPECT_TRUE(record_->wait_for_frames(frames + 5, 10s)) << "no frames after the resume";

  EXPECT_TRUE(logged(Level::warn, "connection to room drop lost"));
  EXPECT_EQ(without_idle(status_.seen()), streamed);
  EXPECT_EQ(vcam_.current_status(), VcamStatus::streaming(320, 240));
  auto stats = server_->stats("drop");
  // One join and one resume show that the drop was handled by resuming the same session rather
  // than joining again.
  EXPECT_EQ(stats["joins"]["viewer"], 1) << stats.dump();
  EXPECT_EQ(stats["resumes"]["viewer"], 1) << stats.dump();
  EXPECT_EQ(stats["syncStates"]["viewer"], 1) << stats.dump();
  expect_no_disconnect_and_no_token();
  rt_.block_on(vcam_.leave_room());
}

// Each resume restarts ICE, which gathers a socket per network. Those from before the restart
// are closed, all but the one whose pair still carries the media, until the restart's pairs
// take it over: however often the room is resumed, it holds at most one socket more than
// before.
TEST_F(VcamReconnect, AResumeLeavesNoSocketBehind) {
  ASSERT_NO_FATAL_FAILURE(stream(*server_, "sockets"));
  const auto before = open_udp_sockets();
  for (int i = 1; i <= 4; ++i) {
    server_->drop_signal("sockets", "viewer");
    // Waits until the server has counted resume i before the next drop, so each drop is matched to
    // exactly one resume.
    ASSERT_TRUE(eventually([&] { return server_->counted("sockets", "resumes") == i; }, 30s));
    auto frames = record_->frames();
    ASSERT_TRUE(record_->wait_for_frames(frames + 5, 10s)) << "no frames after resume " << i;
    EXPECT_TRUE(eventually([&] { return open_udp_sockets() <= before + 1; }, 20s))
        << open_udp_sockets() << " UDP sockets open after resume " << i << ", " << before << " before the first";
  }
  EXPECT_EQ(vcam_.current_status(), VcamStatus::streaming(320, 240));
  rt_.block_on(vcam_.leave_room());
}

TEST_F(VcamReconnect, SilentServerIsResumedAfterThePingTimeOut) {
  ASSERT_NO_FATAL_FAILURE(stream(*server_, "silent"));
  server_->silence("silent", "viewer");
  // The limit is 40 s because the loss is only detected after 15 s without an answer, and the
  // resume comes after that.
  ASSERT_TRUE(wait_logged(Level::info, "resumed room silent after 1 attempt", 40s));
  EXPECT_TRUE(logged(Level::warn, "connection to room silent lost (the server has not answered for 15 s)"));
  auto frames = record_->frames();
  EXPECT_TRUE(record_->wait_for_frames(frames + 5, 10s)) << "no frames after the resume";
  EXPECT_EQ(without_idle(status_.seen()), streamed);
  expect_no_disconnect_and_no_token();
  rt_.block_on(vcam_.leave_room());
}

TEST_F(VcamReconnect, LeaveWithResumeOrReconnectKeepsTheCameraOnThePersona) {
  struct Case {
    std::string action;
    std::string log;  // how the reconnect ends
    int joins, resumes;
    int subscriptions;  // of the persona's video, as the core logs them
  };
  // RESUME keeps the session: one join, one resume and one subscription. RECONNECT joins again:
  // two joins, no resume, and a second subscription that the core logs.
  for (const auto& c : {Case{"RESUME", "resumed room", 1, 1, 1}, Case{"RECONNECT", "rejoined room", 2, 0, 2}}) {
    SCOPED_TRACE(c.action);
    std::string room = "leave-" + c.action;
    ASSERT_NO_FATAL_FAILURE(stream(*server_, room));
    auto subscribed_before = record_->frames();
    server_->leave(room, "viewer", "ConnectionTimeout", c.action);
    ASSERT_TRUE(wait_logged(Level::info, c.log + " " + room + " after 1 attempt"));
    ASSERT_TRUE(record_->wait_for_frames(record_->frames() + 5, 10s)) << "no frames after the reconnect";
    EXPECT_GT(record_->frames(), subscribed_before);
    ASSERT_TRUE(status_.wait_for(VcamStatus::streaming(320, 240)));

    auto messages = capture_.messages("vcam_core");
    auto subscriptions = std::ranges::count_if(
        messages, [](auto& m) { return m.starts_with("vcam: persona video subscribed ("); });
    EXPECT_EQ(subscriptions, c.subscriptions);
    auto stats = server_->stats(room);
    EXPECT_EQ(stats["joins"]["viewer"], c.joins) << stats.dump();
    // testing::counted is used here because after a RECONNECT the server has no "resumes" entry at
    // all, and indexing the JSON would give null instead of 0.
    EXPECT_EQ(testing::counted(stats, "resumes"), c.resumes) << stats.dump();
    expect_no_disconnect_and_no_token();
    rt_.block_on(vcam_.leave_room());
    // Clearing the capture means the next case's subscription count and log checks see only its
    // own room.
    capture_.clear();
  }
}

TEST_F(VcamReconnect, LostMediaIsResumedThenRejoinedWhenTheServerRefuses) {
  ASSERT_NO_FATAL_FAILURE(stream(*server_, "media"));
  server_->drop_media("media", "viewer");
  // The refused resume is attempt 1; the rejoin normally succeeds at once, but a slow machine may
  // need another attempt, which is no fault.
  ASSERT_TRUE(wait_logged(Level::info, "rejoined room media after ", 60s));
  ASSERT_TRUE(status_.wait_for(VcamStatus::streaming(320, 240)));
  EXPECT_TRUE(logged(Level::warn, "connection to room media lost (the media connection failed)"));
  EXPECT_TRUE(logged(Level::info, "attempt 1 to resume failed: the server refused to resume (StateMismatch)"));
  // The rejoin is a new subscription that the core follows.
  auto seen = without_idle(status_.seen());
  // The rejoin goes through waiting_for_persona again before streaming, whereas a resume adds
  // nothing to `streamed`.
  EXPECT_EQ(seen, (std::vector{VcamStatus::connecting(), VcamStatus::waiting_for_persona(),
                               VcamStatus::streaming(320, 240), VcamStatus::waiting_for_persona(),
                               VcamStatus::streaming(320, 240)}));
  expect_no_disconnect_and_no_token();
  rt_.block_on(vcam_.leave_room());
}

TEST_F(VcamReconnect, LeaveWithDisconnectEndsTheRoom) {
  ASSERT_NO_FATAL_FAILURE(stream(*server_, "leave-disconnect"));
  server_->leave("leave-disconnect", "viewer", "ParticipantRemoved", "DISCONNECT");
  ASSERT_TRUE(status_.wait_for(VcamStatus::idle()));
  auto records = capture_.records("vcam_core");
  EXPECT_NE(std::ranges::find(records, quintell::log::Record{Level::warn, "vcam_core",
                                                             "vcam: disconnected: ParticipantRemoved"}),
            records.end());
  // DISCONNECT is final: the room client logs no lost connection and makes no reconnect attempt.
  EXPECT_FALSE(logged(Level::warn, "connection to room")) << "a disconnect is not reconnected";
  rt_.block_on(vcam_.leave_room());
}

TEST_F(VcamReconnect, ServerThatStaysAwayEndsTheRoomWithinTheBound) {
  // This test uses a server of its own, because killing the suite's shared server_ would break the
  // other tests.
  TestServer gone;
  ASSERT_NO_FATAL_FAILURE(stream(gone, "away"));
  auto killed = std::chrono::steady_clock::now();
  gone.kill();
  // The bound is the total of the default ReconnectPolicy, and the wait adds 5 s of slack to it.
  const auto bound = ReconnectPolicy{}.total;
  ASSERT_TRUE(status_.wait_for(VcamStatus::idle(), bound + 5s)) << "the room outlived the bound";
  auto took = std::chrono::steady_clock::now() - killed;
  std::printf("room ended %.1f s after the server went away (bound %lld s)\n",
              std::chrono::duration<double>(took).count(), static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
  auto records = capture_.records("vcam_core");
  EXPECT_NE(std::ranges::find(records, quintell::log::Record{Level::warn, "vcam_core",
                                                             "vcam: disconnected: JoinFailure"}),
            records.end());
  // Ten failed attempts are what end the room here, reported to the core as a JoinFailure.
  EXPECT_TRUE(logged(Level::warn, "could not reconnect to room away after 10 attempts"));
  rt_.block_on(vcam_.leave_room());
}

// Leaving while the room is being reconnected ends the session at once, within the close bound,
// and the events end without a lost room.
TEST_F(VcamReconnect, CloseWhileReconnectingEndsTheSession) {
  TestServer gone;
  gone.publish("abandoned", "persona", 320, 240);
  // The connector is used directly, with no Vcam, so the test reads the room's event stream
  // itself.
  auto connector = make_livekit_connector(rt_.executor(), {.connect_timeout = 15s, .loopback_only = true});
  auto joined = *rt_.block_on(testing::boxed(connector->connect(gone.url(), gone.token("abandoned", "viewer"), {})));
  ASSERT_TRUE(joined) << joined.error().text();
  gone.kill();
  ASSERT_TRUE(wait_logged(Level::warn, "connection to room abandoned lost"));
  // Closing while the reconnect is still under way must succeed.
  auto closed = rt_.block_on(joined->room->close());
  EXPECT_TRUE(closed) << closed.error().text();
  // Drains the events with 5 s allowed for each: a timeout fails the test, an empty event ends the
  // loop, and no event before the end may be a Disconnected.
  for (;;) {
    auto event = rt_.block_on(testing::within(joined->events.next(), 5s));
    ASSERT_TRUE(event) << "the events did not end";
    if (!*event) break;
    EXPECT_FALSE(std::holds_alternative<vcam::Disconnected>(**event)) << "our own leave is no lost room";
  }
}

}  // namespace
}  // namespace room_client
