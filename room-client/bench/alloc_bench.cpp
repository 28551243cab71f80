// Heap allocations per camera frame, counted with the allocation functions replaced (operator
// new, malloc and its siblings), in two set-ups:
//
// 1. Our frame path alone: a thread standing in for the decoder delivers ready I420 frames to a
//    RemoteVideoTrack at 30 fps; the frame pump takes them, converts them and hands them to a
//    sink. Nothing else runs in the process, so every allocation counted is made by our code or
//    by what it calls (Asio, and libyuv inside the converter's scaling).
// 2. The whole process: this room client receives the persona's video from the test room
//    server, and the same pump carries it to a sink. The count is split by thread: the
//    runtime's workers (our tasks: the pump and the room client's signalling, with Asio) and
//    every other thread (libwebrtc's network and decoding threads).
//
//   room_client_alloc_bench [--seconds=S]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "async_wait.h"
#include "quintell/runtime.h"
#include "quintell/testing/allocation_counter.h"
#include "room_client/livekit_connector.h"
#include "test_server.h"
#include "vcam/frame_pump.h"
#include "vcam/testing/scripted_room.h"

namespace {

using namespace std::chrono_literals;
using quintell::testing::AllocationCounter;
using quintell::testing::AllocationTally;

// The runtime whose workers count apart; read by the allocation marker on any thread.
std::atomic<quintell::Runtime*> counted_runtime = nullptr;
bool on_runtime_worker() {
  auto* rt = counted_runtime.load(std::memory_order_relaxed);
  return rt && rt->in_worker();
}

class CountingSink final : public vcam::CameraSink {
 public:
  explicit CountingSink(std::shared_ptr<std::atomic<long>> frames) : frames_(std::move(frames)) {}
  quintell::Result<void> send_frame(std::span<const std::uint8_t>, std::uint32_t) override {
    ++*frames_;
    return {};
  }
  void clear() override {}

 private:
  std::shared_ptr<std::atomic<long>> frames_;
};

struct Pump {
  std::shared_ptr<std::atomic<long>> frames = std::make_shared<std::atomic<long>>(0);
  quintell::TaskHandle task;

  Pump(quintell::Runtime& rt, std::shared_ptr<vcam::RemoteVideoTrack> track) {
    auto sink = std::make_shared<quintell::Guarded<std::unique_ptr<vcam::CameraSink>>>(
        std::make_unique<CountingSink>(frames));
    auto status = std::make_shared<quintell::WatchSender<vcam::VcamStatus>>(vcam::VcamStatus::idle());
    vcam::MonotonicClock steady;  // empty: the steady clock
    task = quintell::spawn(rt.executor(), vcam::pump_persona_video(std::move(track), sink, status, steady));
  }
  ~Pump() {
    task.abort();
    task.wait_finished(10s);
  }
};

// Counts for `seconds` after a second of warm-up; `taken` is the number of frames the sink got.
struct Measured {
  AllocationTally tally;
  long taken = 0;
};
Measured count_while_streaming(const Pump& pump, int seconds) {
  std::this_thread::sleep_for(1s);
  const long before = *pump.frames;
  AllocationCounter counter;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Measured m{counter.tally(), *pump.frames - before};
  if (m.taken == 0) throw std::runtime_error("no frame reached the sink");
  return m;
}

void print(const char* what, const Measured& m, bool split) {
  const double per = static_cast<double>(m.taken);
  if (split)
    std::printf("  %-34s %5ld frames  %8.2f per frame (runtime workers %.2f, other threads %.2f)\n", what, m.taken,
                m.tally.count / per, m.tally.marked / per, (m.tally.count - m.tally.marked) / per);
  else
    std::printf("  %-34s %5ld frames  %8.2f per frame (largest block %zu bytes)\n", what, m.taken,
                m.tally.count / per, m.tally.largest);
}

void our_frame_path(int width, int height, int seconds) {
  quintell::Runtime rt{4};
  auto track = std::make_shared<vcam::RemoteVideoTrack>("TR_bench");
  Pump pump(rt, track);
  auto picture = vcam::testing::patterned_i420(width, height);
  std::atomic<bool> feeding = true;
  std::thread decoder([&] {
    auto next = std::chrono::steady_clock::now();
    while (feeding) {
      track->deliver(vcam::VideoFrame{picture});
      next += 33ms;
      std::this_thread::sleep_until(next);
    }
  });
  auto m = count_while_streaming(pump, seconds);
  feeding = false;
  decoder.join();
  const auto label = std::to_string(width) + "x" + std::to_string(height) + " delivered at 30 fps";
  print(label.c_str(), m, false);
}

void whole_process(room_client::testing::TestServer& server, int width, int height, int seconds) {
  quintell::Runtime rt{4};
  counted_runtime = &rt;
  auto connector = room_client::make_livekit_connector(rt.executor(), {.connect_timeout = 30s, .loopback_only = true});
  const std::string room = "alloc-" + std::to_string(width);
  server.publish(room, "persona", width, height, 30);
  auto joined = *rt.block_on(room_client::testing::boxed(connector->connect(server.url(), server.token(room, "alloc"), {})));
  if (!joined) throw std::runtime_error("connect failed: " + joined.error().text());
  std::shared_ptr<vcam::RemoteVideoTrack> video;
  while (!video) {
    auto event = rt.block_on(room_client::testing::within(joined->events.next(), 30s));
    if (!event || !*event) throw std::runtime_error("no persona video");
    if (auto* s = std::get_if<vcam::TrackSubscribed>(&**event); s && s->track->video) video = s->track->video;
  }
  {
    Pump pump(rt, video);
    auto m = count_while_streaming(pump, seconds);
    const auto label = std::to_string(width) + "x" + std::to_string(height) + "@30 from the test server";
    print(label.c_str(), m, true);
  }
  rt.block_on(joined->room->close());
  counted_runtime = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--seconds=")) seconds = std::max(1, std::stoi(argv[i] + 10));
  quintell::testing::set_allocation_marker(on_runtime_worker);

  std::printf("heap allocations per frame taken by the pump, our frame path alone (%d s each)\n", seconds);
  our_frame_path(1280, 720, seconds);
  our_frame_path(640, 480, seconds);
  std::printf("  (a scaled source adds libyuv's box-filter row buffer, one per plane and frame)\n");

  std::printf("\nheap allocations per frame taken by the pump, the whole process (%d s each)\n", seconds);
  room_client::testing::TestServer server;
  whole_process(server, 1280, 720, seconds);
  whole_process(server, 640, 480, seconds);
  return 0;
}
