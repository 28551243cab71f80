#include "vcam/frame_pump.h"

#include <optional>
#include <string>

#include "quintell/log.h"
#include "vcam/frame_converter.h"

namespace vcam {

quintell::Task<void> pump_persona_video(std::shared_ptr<RemoteVideoTrack> track, SharedSink sink,
                                        StatusSender status, MonotonicClock clock) {
  VideoFrameStream stream = track->open_stream();
  FrameConverter converter(camera_width, camera_height);
  std::uint32_t last_width = 0;
  std::uint32_t last_height = 0;
  std::optional<std::string> last_failure;
  // Back-dated so that the first frame is always taken.
  auto last_taken = now(clock) - min_frame_interval;

  while (auto frame = co_await stream.next()) {
    const auto arrived = now(clock);
    if (arrived - last_taken < min_frame_interval) continue;
    last_taken = arrived;

    auto i420 = frame->buffer->ToI420();
    const auto width = static_cast<std::uint32_t>(i420->width());
    const auto height = static_cast<std::uint32_t>(i420->height());
    if (width != last_width || height != last_height) {
      last_width = width;
      last_height = height;
      quintell::log::info("vcam_core", "vcam: persona video {}x{}", width, height);
      status->send(VcamStatus::streaming(width, height));
    }

    const auto picture = converter.convert(std::move(i420));

    auto lock = sink->lock();
    // A sink whose last holder failed is left alone; that failure was already reported.
    if (lock.broken()) continue;
    auto sent = (*lock)->send_frame(picture, camera_stride);
    if (!sent) {
      if (last_failure != sent.error().message) {
        quintell::log::warn("vcam_core", "vcam: camera output failing: {}", sent.error().message);
        last_failure = sent.error().message;
      }
    } else if (last_failure) {
      quintell::log::info("vcam_core", "vcam: camera output recovered");
      last_failure.reset();
    }
  }
}

}  // namespace vcam
