// The cost of storing one frame (send_frame) and of one camera-thread turn with a driver that
// returns at once, each next to memcpy of the same bytes: the counter "vs_memcpy" is the time of
// one operation divided by the time of that memcpy (send_frame: the 3,686,400 input bytes; a
// turn: the 2,764,800 bytes it copies).
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include "vcam/sink/camera_thread.h"
#include "vcam/sink/driver_camera_sink.h"

namespace vcam::sink {
namespace {

constexpr std::size_t bgra_size = std::size_t(camera_stride) * camera_height;

using Seconds = std::chrono::duration<double>;

double memcpy_seconds(std::size_t bytes) {
  std::vector<std::uint8_t> from(bytes, 1), to(bytes);
  constexpr int rounds = 1000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return Seconds(std::chrono::steady_clock::now() - start).count() / rounds;
}

template <class Operation>
void measure_against_memcpy(benchmark::State& state, std::size_t memcpy_bytes, Operation operation) {
  const double reference = memcpy_seconds(memcpy_bytes);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    operation();
    benchmark::ClobberMemory();
  }
  double each = Seconds(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
  state.counters["vs_memcpy"] = each / reference;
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
  measure_against_memcpy(state, bgra_size, [&] { benchmark::DoNotOptimize(sink.send_frame(picture, camera_stride)); });
}
BENCHMARK(BM_send_frame);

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
  measure_against_memcpy(state, bgr_frame_size, [&] { camera_thread_turn(device, placeholder, send_buffer); });
}
BENCHMARK(BM_camera_thread_turn);

}  // namespace
}  // namespace vcam::sink

BENCHMARK_MAIN();
