// How long the camera goes without frames when the connection breaks. One viewer joins and
// reads the persona's video all along: through a resume (its signalling socket dropped) the
// same stream stays open; through a rejoin (a leave that asks for one) the new subscription's
// stream is read as soon as it comes, as the camera core does. The figure of a round is the
// longest gap between two frames from just before the break until a second after the first
// frame that follows it. The two cases alternate, round after round, so that a drift in the
// machine's load falls on both. A fresh join's time to its first frame is printed beside them.
//
//   room_client_reconnect_bench [--runs=N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "async_wait.h"
#include "quintell/runtime.h"
#include "room_client/livekit_connector.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using room_client::testing::TestServer;

constexpr int width = 640, height = 480, fps = 30;
constexpr const char* room = "reconnect-bench";
constexpr const char* viewer = "viewer";

// When frames arrived, from every stream the viewer read.
class Arrivals {
 public:
  void add(Clock::time_point t) {
    {
      std::lock_guard lock(mutex_);
      times_.insert(std::upper_bound(times_.begin(), times_.end(), t), t);
    }
    cv_.notify_all();
  }

  // Waits for a frame that arrived after `after`; its time, or throws past `limit`.
  Clock::time_point first_after(Clock::time_point after, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lock(mutex_);
    Clock::time_point found{};
    if (!cv_.wait_for(lock, limit, [&] {
          auto it = std::upper_bound(times_.begin(), times_.end(), after);
          if (it == times_.end()) return false;
          found = *it;
          return true;
        }))
      throw std::runtime_error("no frame came back");
    return found;
  }

  // The longest gap between consecutive frames in [from, to], the edges included as frames.
  double longest_gap_ms(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> in{from};
    for (auto t : times_)
      if (t > from && t < to) in.push_back(t);
    in.push_back(to);
    Clock::duration longest{};
    for (std::size_t i = 1; i < in.size(); ++i) longest = std::max(longest, in[i] - in[i - 1]);
    return std::chrono::duration<double, std::milli>(longest).count();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> times_;  // in order
};

quintell::Task<void> record_frames(std::shared_ptr<vcam::RemoteVideoTrack> track, std::shared_ptr<Arrivals> arrivals) {
  auto stream = track->open_stream();
  for (;;) {
    auto frame = co_await stream.next();
    if (!frame) co_return;
    arrivals->add(Clock::now());
  }
}

class Viewer {
 public:
  explicit Viewer(TestServer& server) : server_(server) {}
  ~Viewer() {
    for (auto& r : readers_) r.abort();
    if (joined_) rt_.block_on(joined_->room->close());
  }

  void join() {
    auto joined = *rt_.block_on(room_client::testing::boxed(connector_->connect(server_.url(), server_.token(room, viewer), {})));
    if (!joined) throw std::runtime_error("connect failed: " + joined.error().text());
    joined_.emplace(std::move(*joined));
    read(next_video());
    arrivals_->first_after(Clock::now() - 1h);
  }

  // The longest time without frames through a resume after a dropped signalling socket.
  double through_resume() {
    return through([&] {
      server_.drop_signal(room, viewer);
      until_other("reconnected");
    });
  }

  // The same through a rejoin after a leave with RECONNECT: the new subscription is read.
  double through_rejoin() {
    return through([&] {
      server_.leave(room, viewer, "ConnectionTimeout", "RECONNECT");
      read(next_video());
    });
  }

 private:
  template <class Break>
  double through(Break interrupt) {
    std::this_thread::sleep_for(1s);  // a steady stream before the break
    const auto start = Clock::now();
    interrupt();
    const auto back = arrivals_->first_after(Clock::now() - 1ms);
    // Frames may stall again once the connection is back: watch a second more.
    arrivals_->first_after(back + 1s);
    return arrivals_->longest_gap_ms(start - 200ms, back + 1s);
  }

  void read(std::shared_ptr<vcam::RemoteVideoTrack> track) {
    auto arrivals = arrivals_;
    readers_.push_back(quintell::spawn(rt_.executor(), record_frames(std::move(track), std::move(arrivals))));
  }

  vcam::RoomEvent next_event() {
    auto event = rt_.block_on(room_client::testing::within(joined_->events.next(), 60s));
    if (!event || !*event) throw std::runtime_error("the room's events stopped");
    return std::move(**event);
  }

  std::shared_ptr<vcam::RemoteVideoTrack> next_video() {
    for (;;) {
      auto event = next_event();
      if (auto* s = std::get_if<vcam::TrackSubscribed>(&event); s && s->track->video) return s->track->video;
      if (std::holds_alternative<vcam::Disconnected>(event)) throw std::runtime_error("the room was lost");
    }
  }

  void until_other(std::string_view kind) {
    for (;;) {
      auto event = next_event();
      if (auto* o = std::get_if<vcam::OtherRoomEvent>(&event); o && o->kind == kind) return;
      if (std::holds_alternative<vcam::Disconnected>(event)) throw std::runtime_error("the room was lost");
    }
  }

  TestServer& server_;
  quintell::Runtime rt_{4};
  std::shared_ptr<vcam::RoomConnector> connector_ = room_client::make_livekit_connector(
      rt_.executor(), {.connect_timeout = 30s, .loopback_only = true, .reconnect = short_hold()});

  // A reconnected room ends its series of attempts once it has held a while; a hold shorter than
  // the steady second before each break lets every break start a series of its own, at its first
  // attempt, as a loss after a quiet while does.
  static room_client::ReconnectPolicy short_hold() {
    room_client::ReconnectPolicy policy;
    policy.hold = 500ms;
    return policy;
  }
  std::optional<vcam::RoomConnection> joined_;
  std::shared_ptr<Arrivals> arrivals_ = std::make_shared<Arrivals>();
  std::vector<quintell::TaskHandle> readers_;
};

// Start of connect to the first decoded frame of a new participant.
double fresh_join_ms(TestServer& server, int run) {
  quintell::Runtime rt{4};
  auto connector = room_client::make_livekit_connector(rt.executor(), {.connect_timeout = 30s, .loopback_only = true});
  const auto start = Clock::now();
  auto joined = *rt.block_on(room_client::testing::boxed(
      connector->connect(server.url(), server.token(room, "fresh-" + std::to_string(run)), {})));
  if (!joined) throw std::runtime_error("connect failed: " + joined.error().text());
  std::shared_ptr<vcam::RemoteVideoTrack> video;
  while (!video) {
    auto event = rt.block_on(room_client::testing::within(joined->events.next(), 60s));
    if (!event || !*event) throw std::runtime_error("no persona video");
    if (auto* s = std::get_if<vcam::TrackSubscribed>(&**event); s && s->track->video) video = s->track->video;
  }
  auto stream = video->open_stream();
  auto frame = rt.block_on(room_client::testing::within(stream.next(), 60s));
  if (!frame || !*frame) throw std::runtime_error("no decoded frame");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  rt.block_on(joined->room->close());
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void summary(const char* name, const std::vector<double>& v) {
  std::printf("  %-44s median %7.1f ms (min %.1f, max %.1f)\n", name, median(v), *std::min_element(v.begin(), v.end()),
              *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--runs=")) runs = std::max(1, std::stoi(argv[i] + 7));
  TestServer server;
  server.publish(room, "persona", width, height, fps);

  std::map<std::string, std::vector<double>> figures;
  {
    Viewer viewer_(server);
    viewer_.join();
    for (int round = 1; round <= runs; ++round) {
      // The order flips each round.
      double resume, rejoin;
      if (round % 2) {
        resume = viewer_.through_resume();
        rejoin = viewer_.through_rejoin();
      } else {
        rejoin = viewer_.through_rejoin();
        resume = viewer_.through_resume();
      }
      figures["resume"].push_back(resume);
      figures["rejoin"].push_back(rejoin);
      std::printf("round %2d  longest gap through a resume %7.1f ms, through a rejoin %7.1f ms\n", round, resume, rejoin);
      std::fflush(stdout);
    }
  }
  for (int run = 1; run <= runs; ++run) figures["fresh"].push_back(fresh_join_ms(server, run));

  std::printf("\nlongest gap between persona frames on the viewer's streams (%dx%d@%d, %d alternating rounds)\n", width,
              height, fps, runs);
  summary("through a resume after a signalling drop", figures["resume"]);
  summary("through a rejoin after a leave with RECONNECT", figures["rejoin"]);
  std::printf("for reference, a fresh join to its first frame (%d runs)\n", runs);
  summary("fresh join", figures["fresh"]);
  return 0;
}
