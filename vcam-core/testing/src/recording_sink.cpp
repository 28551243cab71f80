/*
 * Records every send_frame and clear as a SinkCall in the shared SinkRecord, and lets tests inject
 * failures, a throw or a hook, and wait for counts. Both sink methods go through record(), which
 * runs the hook, then appends the call under mutex_ and wakes the waiters.
 */
#include "vcam/testing/recording_sink.h"

#include <algorithm>
#include <stdexcept>

namespace vcam::testing {

std::vector<SinkCall> SinkRecord::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t SinkRecord::frames() const {
  std::lock_guard lock(mutex_);
  return std::ranges::count(calls_, SinkCall::Kind::frame, &SinkCall::kind);
}

std::size_t SinkRecord::clears() const {
  std::lock_guard lock(mutex_);
  return std::ranges::count(calls_, SinkCall::Kind::clear, &SinkCall::kind);
}

std::vector<std::uint8_t> SinkRecord::last_frame() const {
  std::lock_guard lock(mutex_);
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
    if (it->kind == SinkCall::Kind::frame) return it->data;
  return {};
}

void SinkRecord::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

void SinkRecord::succeed() {
  std::lock_guard lock(mutex_);
  failure_.reset();
}

void SinkRecord::throw_on_next_call() {
  std::lock_guard lock(mutex_);
  throw_next_ = true;
}

bool SinkRecord::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::ranges::count(calls_, SinkCall::Kind::frame, &SinkCall::kind)) >= count;
  });
}

bool SinkRecord::wait_for_clears(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::ranges::count(calls_, SinkCall::Kind::clear, &SinkCall::kind)) >= count;
  });
}

void SinkRecord::on_call(std::function<void(const SinkCall&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

quintell::Result<void> SinkRecord::record(SinkCall call) {
  // The hook is copied out and run without mutex_, so it may call this record's queries without
  // deadlocking. It sees each call before that call is appended.
  std::function<void(const SinkCall&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook(call);
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    // The throw fires once and comes before the append, so the throwing call is not recorded; the
    // lock_guard still unlocks.
    if (std::exchange(throw_next_, false)) throw std::runtime_error("camera sink failed");
    calls_.push_back(std::move(call));
    failure = failure_;
  }
  cv_.notify_all();
  // A failing frame has already been appended; the failure text is returned, not raised.
  if (failure) return quintell::fail(*failure);
  return {};
}

quintell::Result<void> RecordingSink::send_frame(std::span<const std::uint8_t> data, std::uint32_t stride) {
  return record_->record({SinkCall::Kind::frame, {data.begin(), data.end()}, stride});
}

// clear() has no result, so an injected failure text is dropped here; only a throw escapes.
void RecordingSink::clear() { (void)record_->record({SinkCall::Kind::clear, {}, 0}); }

}  // namespace vcam::testing
