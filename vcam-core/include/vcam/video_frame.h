#pragma once
// One decoded video frame as the room client delivers it.
#include <api/scoped_refptr.h>
#include <api/video/video_frame_buffer.h>

namespace vcam {

struct VideoFrame {
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer;
};

}  // namespace vcam
