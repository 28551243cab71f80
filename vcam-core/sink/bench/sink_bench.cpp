// The cost of storing one frame (send_frame) and of one camera-thread turn with a driver that
// returns at once, each next to memcpy: the counter "vs_memcpy" is the time of one operation
// divided by the time of one memcpy, timed in alternation with it. The label beside the figure
// says which bytes each side reads and writes: send_frame reads the 3,686,400 BGRA bytes and
// writes 2,764,800 BGR bytes, against a memcpy of 3,686,400 bytes; a turn reads and writes
// 2,764,800 bytes, like its memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "vcam/sink/camera_thread.h"
#include "vcam/sink/driver_camera_sink.h"

namespace vcam::sink {
namespace {

constexpr std::size_t bgra_size = std::size_t(camera_stride) * camera_height;

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

struct Bytes {
  std::size_t read;
  std::size_t written;
};

// Each round times one operation and then one memcpy, so that whatever changes the machine's
// speed meanwhile (other processes, the clock frequency) weighs on both figures alike. The
// reported time is the operation's alone.
template <class Operation>
void measure_against_memcpy(benchmark::State& state, const char* name, Bytes moved, std::size_t memcpy_bytes,
                            Operation operation) {
  std::vector<std::uint8_t> from(memcpy_bytes, 1), to(memcpy_bytes);
  Seconds operation_time{}, memcpy_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    operation();
    benchmark::ClobberMemory();
    const auto between = Clock::now();
    std::memcpy(to.data(), from.data(), memcpy_bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    operation_time += between - start;
    memcpy_time += end - between;
    state.SetIterationTime(Seconds(between - start).count());
  }
  state.counters["vs_memcpy"] = operation_time / memcpy_time;
  state.SetLabel(fmt::format("{} reads {} B, writes {} B; memcpy reads {} B, writes {} B", name, moved.read,
                             moved.written, memcpy_bytes, memcpy_bytes));
}

void BM_memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> from(state.range(0), 1), to(state.range(0));
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_memcpy)->Arg(bgra_size)->Arg(bgr_frame_size);

void BM_send_frame(benchmark::State& state) {
  auto slot = std::make_shared<FrameSlot>();
  DriverCameraSink sink(slot, std::thread());
  std::vector<std::uint8_t> picture(bgra_size, 7);
  measure_against_memcpy(state, "send_frame", {bgra_size, bgr_frame_size}, bgra_size,
                         [&] { benchmark::DoNotOptimize(sink.send_frame(picture, camera_stride)); });
}
BENCHMARK(BM_send_frame)->UseManualTime();

void no_send(void*, const std::uint8_t* frame) { benchmark::DoNotOptimize(frame); }
void no_delete(void*) {}
void no_unload(void*) {}

void BM_camera_thread_turn(benchmark::State& state) {
  auto slot = std::make_shared<FrameSlot>();
  DriverCameraSink sink(slot, std::thread());
  std::vector<std::uint8_t> picture(bgra_size, 7);
  (void)sink.send_frame(picture, camera_stride);  // a live frame, so the turn copies the slot
  int camera = 0;
  CameraDevice device(slot, no_send, no_delete, DriverLibrary(&camera, no_unload), &camera);
  const auto placeholder = decode_placeholder();
  std::vector<std::uint8_t> send_buffer(bgr_frame_size);
  measure_against_memcpy(state, "turn", {bgr_frame_size, bgr_frame_size}, bgr_frame_size,
                         [&] { camera_thread_turn(device, placeholder, send_buffer); });
}
BENCHMARK(BM_camera_thread_turn)->UseManualTime();

}  // namespace
}  // namespace vcam::sink

BENCHMARK_MAIN();
