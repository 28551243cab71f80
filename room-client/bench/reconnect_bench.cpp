// How long the camera goes without frames when the connection breaks: from a dropped signalling
// socket to the first frame after the resume, and from a leave that asks for a rejoin to the
// first frame of the new subscription, next to a fresh join (start of connect to first frame).
//
//   room_client_reconnect_bench [--runs=N] [google benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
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
int runs = 10;
constexpr auto series_hold = 500ms;
TestServer* server = nullptr;
std::map<std::string, std::vector<double>> figures;

struct Joined {
  vcam::RoomConnection connection;
  std::shared_ptr<vcam::RemoteVideoTrack> video;
};

class Bench {
 public:
  // A reconnected room ends its series of attempts once it has held a while; a short hold lets
  // every run start a series of its own, at its first attempt, as a loss after a quiet while does.
  Bench()
      : connector_(room_client::make_livekit_connector(
            rt_.executor(), {.connect_timeout = 30s, .loopback_only = true, .reconnect = short_hold()})) {}

  static room_client::ReconnectPolicy short_hold() {
    room_client::ReconnectPolicy policy;
    policy.hold = series_hold;
    return policy;
  }

  vcam::RoomEvent next_event(vcam::RoomEvents& events) {
    auto event = rt_.block_on(room_client::testing::within(events.next(), 60s));
    if (!event || !*event) throw std::runtime_error("the room's events stopped");
    return std::move(**event);
  }

  // Events up to the persona's next video subscription.
  std::shared_ptr<vcam::RemoteVideoTrack> next_video(vcam::RoomEvents& events) {
    for (;;) {
      auto event = next_event(events);
      if (auto* s = std::get_if<vcam::TrackSubscribed>(&event); s && s->track->video) return s->track->video;
      if (std::holds_alternative<vcam::Disconnected>(event)) throw std::runtime_error("the room was lost");
    }
  }

  void until_other(vcam::RoomEvents& events, std::string_view kind) {
    for (;;) {
      auto event = next_event(events);
      if (auto* o = std::get_if<vcam::OtherRoomEvent>(&event); o && o->kind == kind) return;
      if (std::holds_alternative<vcam::Disconnected>(event)) throw std::runtime_error("the room was lost");
    }
  }

  // A fresh stream sees only frames decoded from now on.
  void first_frame(vcam::RemoteVideoTrack& video) {
    auto stream = video.open_stream();
    auto frame = rt_.block_on(room_client::testing::within(stream.next(), 60s));
    if (!frame || !*frame) throw std::runtime_error("no decoded frame");
  }

  Joined join(const std::string& identity) {
    auto joined = *rt_.block_on(room_client::testing::boxed(
        connector_->connect(server->url(), server->token(room, identity), {})));
    if (!joined) throw std::runtime_error("connect failed: " + joined.error().text());
    auto video = next_video(joined->events);
    return {std::move(*joined), std::move(video)};
  }

  void leave(Joined& joined) { rt_.block_on(joined.connection.room->close()); }

  quintell::Runtime rt_{4};
  std::shared_ptr<vcam::RoomConnector> connector_;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void record(benchmark::State& state, const std::string& name, double ms) {
  figures[name].push_back(ms);
  state.SetIterationTime(ms / 1000.0);
}

void BM_FreshJoin(benchmark::State& state) {
  Bench bench;
  int run = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto joined = bench.join("fresh-" + std::to_string(run++));
    bench.first_frame(*joined.video);
    record(state, "fresh join", ms_since(start));
    bench.leave(joined);
  }
}

// Joins as `identity`, then times, run after run, from `interrupt` (which breaks the connection
// and waits until it is back) to the first frame after it.
void time_interruptions(benchmark::State& state, const std::string& identity, const std::string& name,
                        const std::function<void(Bench&, Joined&)>& interrupt) {
  Bench bench;
  auto joined = bench.join(identity);
  bench.first_frame(*joined.video);
  for (auto _ : state) {
    std::this_thread::sleep_for(series_hold + 500ms);  // the last run's series is over
    auto start = Clock::now();
    interrupt(bench, joined);
    bench.first_frame(*joined.video);
    record(state, name, ms_since(start));
  }
  bench.leave(joined);
}

void BM_ResumeAfterSignallingDrop(benchmark::State& state) {
  time_interruptions(state, "resuming", "resume after a signalling drop", [](Bench& bench, Joined& joined) {
    server->drop_signal(room, "resuming");
    bench.until_other(joined.connection.events, "reconnected");
  });
}

void BM_RejoinAfterLeaveReconnect(benchmark::State& state) {
  time_interruptions(state, "rejoining", "rejoin after a leave with RECONNECT", [](Bench& bench, Joined& joined) {
    server->leave(room, "rejoining", "ConnectionTimeout", "RECONNECT");
    joined.video = bench.next_video(joined.connection.events);
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--runs=")) runs = std::stoi(argv[i] + 7);
  TestServer test_server;
  server = &test_server;
  server->publish(room, "persona", width, height, fps);

  using Body = void (*)(benchmark::State&);
  const std::pair<const char*, Body> benches[] = {
      {"fresh_join_to_first_frame", BM_FreshJoin},
      {"signalling_drop_to_first_frame_after_resume", BM_ResumeAfterSignallingDrop},
      {"leave_reconnect_to_first_frame_after_rejoin", BM_RejoinAfterLeaveReconnect}};
  for (auto [name, body] : benches)
    benchmark::RegisterBenchmark(name, body)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(runs);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\ntime to the first decoded persona frame (%dx%d@%d, %d runs)\n", width, height, fps, runs);
  for (const auto& name : {"fresh join", "resume after a signalling drop", "rejoin after a leave with RECONNECT"}) {
    const auto& v = figures[name];
    if (v.empty()) continue;
    std::printf("  %-38s median %7.1f ms (min %.1f, max %.1f)\n", name, median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  }
  return 0;
}
