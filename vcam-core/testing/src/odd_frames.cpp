/*
 * Supplies buffers that misbehave on purpose: one whose ToI420 returns null, an I420 picture with
 * arbitrary strides backed by planes big enough for them, and a buffer whose ToI420 blocks.
 * HeldFrame and its Held buffer share a State. ToI420 sets `entered` and then waits for
 * `released`, while wait_entered and release work the other side, so a test can pause the
 * converting thread and later resume it.
 */
#include "vcam/testing/odd_frames.h"

#include <api/make_ref_counted.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vcam/testing/scripted_room.h"

namespace vcam::testing {
namespace {

class Unconvertible : public webrtc::VideoFrameBuffer {
 public:
  Unconvertible(int width, int height) : width_(width), height_(height) {}
  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override { return nullptr; }

 private:
  int width_, height_;
};

class Strided : public webrtc::I420BufferInterface {
 public:
  Strided(int width, int height, int stride_y, int stride_u, int stride_v)
      : width_(width), height_(height), stride_y_(stride_y), stride_u_(stride_u), stride_v_(stride_v) {
    const int chroma_w = (width + 1) / 2;
    const int chroma_h = (height + 1) / 2;
    // Each plane holds max(row, stride, 1) × max(rows, 1) bytes of 128. Width 640 with Y stride
    // 600 and 480 rows gives 640 × 480 bytes, zero rows still give one row, and a negative stride
    // falls back to the row length.
    auto plane = [](int row, int stride, int rows) {
      return std::vector<std::uint8_t>(static_cast<std::size_t>(std::max({row, stride, 1})) * std::max(rows, 1), 128);
    };
    y_ = plane(width, stride_y, height);
    u_ = plane(chroma_w, stride_u, chroma_h);
    v_ = plane(chroma_w, stride_v, chroma_h);
  }
  int width() const override { return width_; }
  int height() const override { return height_; }
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_u_; }
  int StrideV() const override { return stride_v_; }
  const std::uint8_t* DataY() const override { return y_.data(); }
  const std::uint8_t* DataU() const override { return u_.data(); }
  const std::uint8_t* DataV() const override { return v_.data(); }

 private:
  int width_, height_, stride_y_, stride_u_, stride_v_;
  std::vector<std::uint8_t> y_, u_, v_;
};

}  // namespace

struct HeldFrame::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
};

namespace {

class Held : public webrtc::VideoFrameBuffer {
 public:
  Held(std::shared_ptr<HeldFrame::State> state, rtc::scoped_refptr<webrtc::I420BufferInterface> picture)
      : state_(std::move(state)), picture_(std::move(picture)) {}
  Type type() const override { return Type::kNative; }
  int width() const override { return picture_->width(); }
  int height() const override { return picture_->height(); }
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override {
    // The flag is set and announced under the lock before waiting, so wait_entered cannot miss it.
    // If release came first, the predicate is already true and the picture returns at once.
    std::unique_lock lock(state_->mutex);
    state_->entered = true;
    state_->cv.notify_all();
    state_->cv.wait(lock, [&] { return state_->released; });
    return picture_;
  }

 private:
  std::shared_ptr<HeldFrame::State> state_;
  rtc::scoped_refptr<webrtc::I420BufferInterface> picture_;
};

}  // namespace

rtc::scoped_refptr<webrtc::VideoFrameBuffer> unconvertible_frame(int width, int height) {
  return rtc::make_ref_counted<Unconvertible>(width, height);
}

rtc::scoped_refptr<webrtc::I420BufferInterface> strided_i420(int width, int height, int stride_y, int stride_u,
                                                             int stride_v) {
  return rtc::make_ref_counted<Strided>(width, height, stride_y, stride_u, stride_v);
}

HeldFrame::HeldFrame(int width, int height)
    : state_(std::make_shared<State>()),
      buffer_(rtc::make_ref_counted<Held>(state_, solid_i420(width, height, 128))) {}

// Releasing on destruction keeps a test that fails before calling release() from leaving the pump
// blocked in ToI420.
HeldFrame::~HeldFrame() { release(); }

rtc::scoped_refptr<webrtc::VideoFrameBuffer> HeldFrame::buffer() const { return buffer_; }

bool HeldFrame::wait_entered(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->entered; });
}

void HeldFrame::release() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->cv.notify_all();
}

}  // namespace vcam::testing
