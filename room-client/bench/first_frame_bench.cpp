// Time from the start of connect to the first decoded persona frame: this client, then the
// official LiveKit Node SDK, on the same test server and the same kind of track, and their ratio.
//
//   room_client_bench [--runs=N] [google benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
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
int runs = 10;
TestServer* server = nullptr;
std::vector<double> ours_ms;

// One run: connect, wait for the persona's video, take its first decoded frame, leave.
double first_frame_ms(quintell::Runtime& rt, vcam::RoomConnector& connector, int run) {
  auto token = server->token("bench", "bench-" + std::to_string(run));
  auto start = std::chrono::steady_clock::now();
  auto joined = *rt.block_on(room_client::testing::boxed(connector.connect(server->url(), token, {})));
  if (!joined) throw std::runtime_error("connect failed: " + joined.error().text());
  std::shared_ptr<vcam::RemoteVideoTrack> video;
  while (!video) {
    auto event = rt.block_on(room_client::testing::within(joined->events.next(), 30s));
    if (!event || !*event) throw std::runtime_error("no persona video");
    if (auto* s = std::get_if<vcam::TrackSubscribed>(&**event); s && s->track->video) video = s->track->video;
  }
  auto stream = video->open_stream();
  auto frame = rt.block_on(room_client::testing::within(stream.next(), 30s));
  if (!frame || !*frame) throw std::runtime_error("no decoded frame");
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rt.block_on(joined->room->close());
  return elapsed;
}

void BM_ConnectToFirstPersonaFrame(benchmark::State& state) {
  quintell::Runtime rt{4};
  auto connector = room_client::make_livekit_connector(rt.executor(), {.connect_timeout = 30s, .loopback_only = true});
  int run = 0;
  for (auto _ : state) {
    double ms = first_frame_ms(rt, *connector, run++);
    ours_ms.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the server's SDK benchmark and returns its JSON line.
nlohmann::json sdk_figures() {
  std::string command = "node '" + room_client::testing::repo_dir() + "/testing/room-server/bench/sdk-first-frame.mjs'" +
                        " --url " + server->url() + " --control " + server->control() + " --runs " +
                        std::to_string(runs) + " --width " + std::to_string(width) + " --height " +
                        std::to_string(height) + " --fps " + std::to_string(fps);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("could not run the SDK benchmark");
  std::string out;
  char buffer[4096];
  while (auto n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  auto last = out.find_last_of('{', out.rfind("\"benchmark\""));
  if (last == std::string::npos) throw std::runtime_error("the SDK benchmark printed no figures: " + out);
  return nlohmann::json::parse(out.substr(last));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--runs=")) runs = std::stoi(argv[i] + 7);
  TestServer test_server;
  server = &test_server;
  server->publish("bench", "persona", width, height, fps);

  benchmark::RegisterBenchmark("connect_to_first_persona_frame/room_client", BM_ConnectToFirstPersonaFrame)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(runs);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  auto sdk = sdk_figures();
  double ours = median(ours_ms);
  double theirs = sdk.at("firstFrame").at("median").get<double>();
  std::printf("\nconnect to first decoded persona frame (%dx%d@%d, %d runs, median)\n", width, height, fps, runs);
  std::printf("  room_client       %8.1f ms (min %.1f, max %.1f)\n", ours,
              *std::min_element(ours_ms.begin(), ours_ms.end()), *std::max_element(ours_ms.begin(), ours_ms.end()));
  std::printf("  LiveKit Node SDK  %8.1f ms (min %.1f, max %.1f)\n", theirs,
              sdk["firstFrame"]["min"].get<double>(), sdk["firstFrame"]["max"].get<double>());
  std::printf("  ratio ours/SDK    %8.2f\n", theirs > 0 ? ours / theirs : 0.0);
  return 0;
}
