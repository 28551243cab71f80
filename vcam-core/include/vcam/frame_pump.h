#pragma once
// The task that carries the persona's video into the camera: one frame every 25 ms at most,
// converted to the 1280x720 picture and handed to the sink.
#include <chrono>
#include <memory>

#include "quintell/runtime.h"
#include "vcam/camera_sink.h"
#include "vcam/clock.h"
#include "vcam/room.h"
#include "vcam/status.h"

namespace vcam {

inline constexpr std::chrono::milliseconds min_frame_interval{25};

// Runs until aborted or until the track's frame stream ends; writes Streaming on each new
// source size and never clears the sink.
quintell::Task<void> pump_persona_video(std::shared_ptr<RemoteVideoTrack> track, SharedSink sink,
                                        StatusSender status, MonotonicClock clock);

}  // namespace vcam
