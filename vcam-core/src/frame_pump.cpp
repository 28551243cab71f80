/*
 * Drives video from a remote track to the camera sink. Each frame from the track's stream is
 * thinned to at most one per min_frame_interval, made I420, checked, letterboxed onto the camera
 * canvas by one FrameConverter kept for the whole stream, and sent under the shared sink's lock. A
 * change of source size is logged and sent as a Streaming status. Refused frames are logged once
 * per fault kind by DroppedFrames, and sink failures once per distinct message until a send
 * succeeds again.
 */
#include "vcam/frame_pump.h"

#include <array>
#include <optional>
#include <string>

#include "quintell/log.h"
#include "vcam/frame_converter.h"

namespace vcam {
namespace {

// A decoder that sends one unconvertible frame usually sends many: each kind of fault is
// logged the first time only.
class DroppedFrames {
 public:
  void report(SourceFault fault, const webrtc::I420BufferInterface* source) {
    // The fault's value indexes logged_, whose four flags match the four cases of the switch
    // below.
    const auto kind = static_cast<std::size_t>(fault);
    if (logged_[kind]) return;
    logged_[kind] = true;
    switch (fault) {
      // No size is read in this case, because check_source also returns no_picture for a null
      // source.
      case SourceFault::no_picture:
        quintell::log::warn("vcam_core", "vcam: dropping frames that do not convert to I420");
        break;
      case SourceFault::empty:
        quintell::log::warn("vcam_core", "vcam: dropping frames of zero width or height (first: {}x{})",
                            source->width(), source->height());
        break;
      case SourceFault::short_stride:
        quintell::log::warn("vcam_core",
                            "vcam: dropping frames whose plane strides are shorter than a row "
                            "(first: {}x{}, strides {}, {}, {})",
                            source->width(), source->height(), source->StrideY(), source->StrideU(),
                            source->StrideV());
        break;
      case SourceFault::none:
        break;
    }
  }

 private:
  std::array<bool, 4> logged_{};
};

}  // namespace

quintell::Task<void> pump_persona_video(std::shared_ptr<RemoteVideoTrack> track, SharedSink sink,
                                        StatusSender status, MonotonicClock clock) {
  VideoFrameStream stream = track->open_stream();
  FrameConverter converter(camera_width, camera_height);
  std::uint32_t last_width = 0;
  std::uint32_t last_height = 0;
  std::optional<std::string> last_failure;
  DroppedFrames dropped;
  // Back-dated so that the first frame is always taken.
  auto last_taken = now(clock) - min_frame_interval;

  while (auto frame = co_await stream.next()) {
    const auto arrived = now(clock);
    // last_taken moves only when a frame is taken. With a 40 ms interval and frames at 0, 30 and
    // 45 ms, the frame at 0 is taken, 30 is dropped, and 45 is taken since 45 − 0 ≥ 40.
    if (arrived - last_taken < min_frame_interval) continue;
    last_taken = arrived;

    auto i420 = frame->buffer->ToI420();
    if (const auto fault = check_source(i420.get()); fault != SourceFault::none) {
      dropped.report(fault, i420.get());
      continue;
    }
    const auto width = static_cast<std::uint32_t>(i420->width());
    const auto height = static_cast<std::uint32_t>(i420->height());
    // Both start at 0 and a checked frame is never 0 wide, so the first good frame always logs and
    // sends its size.
    if (width != last_width || height != last_height) {
      last_width = width;
      last_height = height;
      quintell::log::info("vcam_core", "vcam: persona video {}x{}", width, height);
      status->send(VcamStatus::streaming(width, height));
    }

    // Checked above, so that a refused frame reports no size either.
    const auto picture = converter.convert(std::move(i420));
    if (!picture) continue;

    auto lock = sink->lock();
    // A sink whose last holder failed is left alone; that failure was already reported.
    if (lock.broken()) continue;
    auto sent = (*lock)->send_frame(*picture, camera_stride);
    if (!sent) {
      // An unchanged message logs nothing more, while a different one logs again and replaces it.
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
