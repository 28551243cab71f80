#pragma once
// Frames that a decoder should never deliver, and a frame that holds the pump inside its work.
#include <api/scoped_refptr.h>
#include <api/video/video_frame_buffer.h>

#include <chrono>
#include <memory>

namespace vcam::testing {

// A frame whose conversion to I420 gives nothing.
rtc::scoped_refptr<webrtc::VideoFrameBuffer> unconvertible_frame(int width, int height);

// An I420 picture with any size and any plane strides, shorter than a row included. Its
// planes hold rows × max(stride, row) bytes, so a read of the rows as the strides say stays
// inside them.
rtc::scoped_refptr<webrtc::I420BufferInterface> strided_i420(int width, int height, int stride_y, int stride_u,
                                                             int stride_v);

// A frame whose conversion to I420 waits until the test releases it: the pump that takes it
// stays inside its work on that frame until then. Destruction releases it.
class HeldFrame {
 public:
  HeldFrame(int width, int height);
  ~HeldFrame();
  HeldFrame(const HeldFrame&) = delete;
  HeldFrame& operator=(const HeldFrame&) = delete;

  rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer() const;
  // Waits (bounded) until the conversion has begun.
  bool wait_entered(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void release() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer_;
};

}  // namespace vcam::testing
