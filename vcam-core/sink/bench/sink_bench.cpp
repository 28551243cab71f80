// The cost of storing one frame (send_frame) and of one camera-thread turn with a driver that
// returns at once, each next to memcpy of the same bytes. Ratios are printed as counters.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include "vcam/sink/camera_thread.h"
#include "vcam/sink/driver_camera_sink.h"

namespace vcam::sink {
namespace {

constexpr std::size_t bgra_size = std::size_t(camera_stride) * camera_height;

double memcpy_seconds(std::size_t bytes) {
  std::vector<std::uint8_t> from(bytes, 1), to(bytes);
  constexpr int rounds = 200;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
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
  const double reference = memcpy_seconds(bgra_size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sink.send_frame(picture, camera_stride));
    benchmark::ClobberMemory();
  }
  state.counters["x_memcpy_of_input"] =
      benchmark::Counter(double(state.iterations()) * reference, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
  const double reference = memcpy_seconds(bgr_frame_size);
  for (auto _ : state) {
    camera_thread_turn(device, placeholder, send_buffer);
    benchmark::ClobberMemory();
  }
  state.counters["x_memcpy"] =
      benchmark::Counter(double(state.iterations()) * reference, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_camera_thread_turn);

}  // namespace
}  // namespace vcam::sink

BENCHMARK_MAIN();
