#pragma once
// A camera sink that keeps a copy of every call, for tests. The test keeps the `SinkRecord`;
// the `Vcam` owns the `RecordingSink`.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vcam/camera_sink.h"

namespace vcam::testing {

struct SinkCall {
  enum class Kind { frame, clear };
  Kind kind;
  std::vector<std::uint8_t> data;  // frame only: a copy of the picture
  std::uint32_t stride = 0;        // frame only
};

class SinkRecord {
 public:
  std::vector<SinkCall> calls() const;
  std::size_t frames() const;
  std::size_t clears() const;
  // The newest frame's bytes; empty when none came.
  std::vector<std::uint8_t> last_frame() const;

  // Every following send_frame fails with `text` (it is still recorded).
  void fail_with(std::string text);
  void succeed();
  // The next send_frame or clear throws, as a failing sink would, breaking the sink lock.
  void throw_on_next_call();
  // Runs inside every send_frame and clear, with the sink lock held.
  void on_call(std::function<void(const SinkCall&)> hook);

  bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_for_clears(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  friend class RecordingSink;
  quintell::Result<void> record(SinkCall call);

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<SinkCall> calls_;
  std::optional<std::string> failure_;
  bool throw_next_ = false;
  std::function<void(const SinkCall&)> hook_;
};

class RecordingSink final : public CameraSink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkRecord> record) : record_(std::move(record)) {}
  quintell::Result<void> send_frame(std::span<const std::uint8_t> data, std::uint32_t stride) override;
  void clear() override;

 private:
  std::shared_ptr<SinkRecord> record_;
};

}  // namespace vcam::testing
