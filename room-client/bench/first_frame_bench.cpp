// Time from the start of connect to the first decoded persona frame, for this client and for the
// official LiveKit Node SDK, on the same test server and the same kind of track. The two run in
// alternating rounds (the order flips each round), so that a drift in the machine's load falls
// on both and stays out of their ratio. Then the CPU that each spends per received frame while
// it streams 1280×720 and 640×480 with audio, next to the frame rate it received: CPU per
// second alone would credit a client that receives fewer frames.
//
//   room_client_bench [--runs=N] [--cpu-seconds=S]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "async_wait.h"
#include "quintell/runtime.h"
#include "room_client/livekit_connector.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using room_client::testing::TestServer;

constexpr int width = 640, height = 480, fps = 30;

// The room's persona video, subscribed: waits through the other events.
std::shared_ptr<vcam::RemoteVideoTrack> persona_video(quintell::Runtime& rt, vcam::RoomConnection& joined) {
  for (;;) {
    auto event = rt.block_on(room_client::testing::within(joined.events.next(), 30s));
    if (!event || !*event) throw std::runtime_error("no persona video");
    if (auto* s = std::get_if<vcam::TrackSubscribed>(&**event); s && s->track->video) return s->track->video;
  }
}

vcam::RoomConnection join(quintell::Runtime& rt, vcam::RoomConnector& connector, TestServer& server,
                          const std::string& room, const std::string& identity) {
  auto joined =
      *rt.block_on(room_client::testing::boxed(connector.connect(server.url(), server.token(room, identity), {})));
  if (!joined) throw std::runtime_error("connect failed: " + joined.error().text());
  return std::move(*joined);
}

// One run of ours: connect, wait for the persona's video, take its first decoded frame, leave.
double ours_first_frame_ms(quintell::Runtime& rt, vcam::RoomConnector& connector, TestServer& server, int run) {
  auto start = std::chrono::steady_clock::now();
  auto joined = join(rt, connector, server, "bench", "bench-" + std::to_string(run));
  auto stream = persona_video(rt, joined)->open_stream();
  auto frame = rt.block_on(room_client::testing::within(stream.next(), 30s));
  if (!frame || !*frame) throw std::runtime_error("no decoded frame");
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rt.block_on(joined.room->close());
  return elapsed;
}

// The SDK's benchmark script, kept running and asked for one run at a time.
class SdkRuns {
 public:
  explicit SdkRuns(TestServer& server)
      : child_(room_client::testing::spawn_node(
            {room_client::testing::repo_dir() + "/testing/room-server/bench/sdk-first-frame.mjs", "--url", server.url(),
             "--control", server.control(), "--width", std::to_string(width), "--height", std::to_string(height),
             "--fps", std::to_string(fps), "--on-request"})) {}
  ~SdkRuns() {
    close(child_.to);
    close(child_.from);
    int status;
    waitpid(child_.pid, &status, 0);
  }

  struct Streamed {
    int frames = 0;
    double seconds = 0;
    double cpu_seconds = 0;
  };

  // The SDK's process CPU while it receives `room`'s persona video for `seconds`.
  Streamed stream(const std::string& room, int seconds) {
    const std::string ask = "stream " + room + " " + std::to_string(seconds) + "\n";
    if (write(child_.to, ask.data(), ask.size()) != static_cast<ssize_t>(ask.size()))
      throw std::runtime_error("the SDK benchmark is gone");
    for (;;) {
      auto figures = nlohmann::json::parse(room_client::testing::read_line(child_.from, 120s), nullptr, false);
      if (figures.is_object() && figures.contains("stream")) {
        const auto& s = figures.at("stream");
        return {s.at("frames").get<int>(), s.at("seconds").get<double>(), s.at("cpuSeconds").get<double>()};
      }
    }
  }

  double first_frame_ms() {
    if (write(child_.to, "\n", 1) != 1) throw std::runtime_error("the SDK benchmark is gone");
    // The SDK writes its own log lines to the same stream.
    for (;;) {
      auto figures = nlohmann::json::parse(room_client::testing::read_line(child_.from, 60s), nullptr, false);
      if (figures.is_object() && figures.contains("run")) return figures.at("firstFrame").get<double>();
    }
  }

 private:
  room_client::testing::NodeChild child_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// This process's CPU while it receives and decodes the persona's video of `room` for `seconds`.
SdkRuns::Streamed streaming_cpu(quintell::Runtime& rt, vcam::RoomConnector& connector, TestServer& server,
                                const std::string& room, int seconds) {
  auto joined = join(rt, connector, server, room, "cpu-viewer");
  auto stream = persona_video(rt, joined)->open_stream();
  if (!rt.block_on(room_client::testing::within(stream.next(), 30s))) throw std::runtime_error("no frame");
  int frames = 0;
  auto cpu_start = cpu_seconds();
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
    auto frame = rt.block_on(room_client::testing::within(stream.next(), 5s));
    if (!frame || !*frame) throw std::runtime_error("the video stopped");
    ++frames;
  }
  auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto cpu = cpu_seconds() - cpu_start;
  rt.block_on(joined.room->close());
  return {frames, wall, cpu};
}

void print_streamed(const char* who, const SdkRuns::Streamed& s) {
  std::printf("  %-18s %6.1f frames/s  CPU %5.1f%% of a core  %6.2f ms CPU per frame\n", who, s.frames / s.seconds,
              100.0 * s.cpu_seconds / s.seconds, 1000.0 * s.cpu_seconds / s.frames);
}

// Both clients, one after the other in the same room, the order flipping with the size.
void compare_streaming(quintell::Runtime& rt, vcam::RoomConnector& connector, TestServer& server, SdkRuns& sdk,
                       int w, int h, bool ours_first, int seconds, double goal) {
  const std::string room = "cpu-" + std::to_string(w) + "x" + std::to_string(h);
  server.call("POST", "/publish",
              {{"room", room}, {"identity", "persona"}, {"width", w}, {"height", h}, {"fps", 30},
               {"metadata", {{"role", "persona"}}}, {"audio", true}});
  SdkRuns::Streamed ours, theirs;
  if (ours_first) {
    ours = streaming_cpu(rt, connector, server, room, seconds);
    theirs = sdk.stream(room, seconds);
  } else {
    theirs = sdk.stream(room, seconds);
    ours = streaming_cpu(rt, connector, server, room, seconds);
  }
  std::printf("\nreceiving %dx%d@30 with audio for %d s\n", w, h, seconds);
  print_streamed("room_client", ours);
  print_streamed("LiveKit Node SDK", theirs);
  const double ratio = (ours.cpu_seconds / ours.frames) / (theirs.cpu_seconds / theirs.frames);
  std::printf("  CPU per received frame, ours/SDK: %.2f (goal <= %.1f)\n", ratio, goal);
  server.end_room(room, "RoomDeleted");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10, cpu_for = 10;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.starts_with("--runs=")) runs = std::stoi(argv[i] + 7);
    if (arg.starts_with("--cpu-seconds=")) cpu_for = std::stoi(argv[i] + 14);
  }
  TestServer server;
  server.publish("bench", "persona", width, height, fps);
  quintell::Runtime rt{4};
  auto connector = room_client::make_livekit_connector(rt.executor(), {.connect_timeout = 30s, .loopback_only = true});
  SdkRuns sdk(server);

  // One run of each first, not counted: start-up costs belong to neither figure.
  ours_first_frame_ms(rt, *connector, server, 0);
  sdk.first_frame_ms();
  std::vector<double> ours, theirs, ratios;
  for (int round = 1; round <= runs; ++round) {
    double a, b;
    if (round % 2) {
      a = ours_first_frame_ms(rt, *connector, server, round);
      b = sdk.first_frame_ms();
    } else {
      b = sdk.first_frame_ms();
      a = ours_first_frame_ms(rt, *connector, server, round);
    }
    ours.push_back(a);
    theirs.push_back(b);
    ratios.push_back(a / b);
    std::printf("round %2d  room_client %7.1f ms  LiveKit Node SDK %7.1f ms  ratio %.2f\n", round, a, b, a / b);
  }
  std::printf("\nconnect to first decoded persona frame (%dx%d@%d, %d alternating rounds, median)\n", width, height,
              fps, runs);
  std::printf("  room_client       %8.1f ms (min %.1f, max %.1f)\n", median(ours),
              *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
  std::printf("  LiveKit Node SDK  %8.1f ms (min %.1f, max %.1f)\n", median(theirs),
              *std::min_element(theirs.begin(), theirs.end()), *std::max_element(theirs.begin(), theirs.end()));
  std::printf("  ratio ours/SDK    %8.2f (median of the rounds' ratios)\n", median(ratios));

  if (cpu_for > 0) {
    compare_streaming(rt, *connector, server, sdk, 1280, 720, true, cpu_for, 0.5);
    compare_streaming(rt, *connector, server, sdk, 640, 480, false, cpu_for, 0.7);
  }
  return 0;
}
