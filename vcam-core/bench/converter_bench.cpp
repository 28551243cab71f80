// The converter's cost per frame next to the raw libwebrtc scaling and libyuv conversion it is
// built on, for common source sizes. The "overhead" counter is converter time / raw time.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "vcam/frame_converter.h"
#include "vcam/testing/scripted_room.h"

namespace {

struct Source {
  int width, height;
};
constexpr Source sources[] = {{1920, 1080}, {1280, 720}, {640, 480}};

// What the converter must do at the least: scale to the fitted size (when it differs) and
// convert into a buffer of that size.
void raw_calls(const rtc::scoped_refptr<webrtc::I420Buffer>& source, const vcam::LetterboxLayout& layout,
               std::vector<std::uint8_t>& out) {
  rtc::scoped_refptr<webrtc::I420BufferInterface> picture = source;
  if (static_cast<std::uint32_t>(source->width()) != layout.scaled_width ||
      static_cast<std::uint32_t>(source->height()) != layout.scaled_height)
    picture = source->Scale(layout.scaled_width, layout.scaled_height)->ToI420();
  libyuv::I420ToARGB(picture->DataY(), picture->StrideY(), picture->DataU(), picture->StrideU(), picture->DataV(),
                     picture->StrideV(), out.data(), layout.scaled_width * 4, layout.scaled_width,
                     layout.scaled_height);
}

void BM_Converter(benchmark::State& state) {
  const auto& s = sources[state.range(0)];
  auto source = vcam::testing::patterned_i420(s.width, s.height);
  vcam::FrameConverter converter(1280, 720);
  for (auto _ : state) benchmark::DoNotOptimize(converter.convert(source)->data());
  state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height));
}

void BM_RawScaleAndConvert(benchmark::State& state) {
  const auto& s = sources[state.range(0)];
  auto source = vcam::testing::patterned_i420(s.width, s.height);
  const auto layout = vcam::fit_letterbox(1280, 720, s.width, s.height);
  std::vector<std::uint8_t> out(std::size_t{layout.scaled_width} * 4 * layout.scaled_height);
  for (auto _ : state) {
    raw_calls(source, layout, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height));
}

BENCHMARK(BM_Converter)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawScaleAndConvert)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The ratio, measured on interleaved rounds so that both sides see the same machine load.
void print_ratios() {
  using clock = std::chrono::steady_clock;
  std::printf("\n%-10s %14s %14s %8s\n", "source", "converter us", "raw calls us", "ratio");
  for (const auto& s : sources) {
    auto source = vcam::testing::patterned_i420(s.width, s.height);
    const auto layout = vcam::fit_letterbox(1280, 720, s.width, s.height);
    std::vector<std::uint8_t> out(std::size_t{layout.scaled_width} * 4 * layout.scaled_height);
    vcam::FrameConverter converter(1280, 720);
    converter.convert(source);
    raw_calls(source, layout, out);
    // The best of several rounds of each, to keep scheduling noise out of the figures.
    double best_converter = 1e30, best_raw = 1e30;
    constexpr int rounds = 15, per_round = 20;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = clock::now();
      for (int i = 0; i < per_round; ++i) benchmark::DoNotOptimize(converter.convert(source)->data());
      auto t1 = clock::now();
      for (int i = 0; i < per_round; ++i) raw_calls(source, layout, out);
      auto t2 = clock::now();
      best_converter = std::min(best_converter, std::chrono::duration<double, std::micro>(t1 - t0).count() / per_round);
      best_raw = std::min(best_raw, std::chrono::duration<double, std::micro>(t2 - t1).count() / per_round);
    }
    std::printf("%4dx%-5d %14.1f %14.1f %7.2fx\n", s.width, s.height, best_converter, best_raw,
                best_converter / best_raw);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
