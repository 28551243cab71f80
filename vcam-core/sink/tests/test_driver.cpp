// The parts of the test driver's view that are the same on every platform.
#include "test_driver.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "quintell/testing/eventually.h"
#include "vcam/sink/driver_library.h"

namespace vcam::sink::testing {
namespace {

// A failed lookup becomes a null pointer instead of an error, so callers can treat a missing
// export as absent.
void* resolve_export(void* library, const char* name) {
  auto address = system_library_calls().resolve(library, name);
  return address ? *address : nullptr;
}

// Throws with the export's name, so a test driver that lacks any test export fails when the
// TestDriver is constructed, not at first use.
template <class Fn>
Fn lookup(void* library, const char* name) {
  void* address = resolve_export(library, name);
  if (!address) throw std::runtime_error(std::string("test driver lacks ") + name);
  return reinterpret_cast<Fn>(address);
}

}  // namespace

// value() throws when the executable's directory cannot be found.
std::filesystem::path test_directory() { return executable_directory().value(); }

// With the sink's own library calls, which differ by platform.
TestDriver::TestDriver(const std::filesystem::path& directory) {
  // The library is loaded by the same path the sink uses, so both refer to the one loaded copy and
  // read the same counters. It stays loaded until the destructor runs.
  auto library = system_library_calls().load(directory / driver_library_name);
  if (!library) throw std::runtime_error("cannot load the test driver: " + library.error().text());
  library_ = *library;
  call_count_ = lookup<ScTestCallCountFn>(library_, "scTestCallCount");
  refuse_ = lookup<ScTestRefuseCameraFn>(library_, "scTestRefuseCamera");
  last_frame_ = lookup<ScTestLastFrameFn>(library_, "scTestLastFrame");
  save_png_ = lookup<ScTestSavePngFn>(library_, "scTestSavePng");
  camera_calls_ = lookup<ScTestCallsFn>(library_, "scTestCalls");
}

TestDriver::~TestDriver() { system_library_calls().unload(library_); }

// Returns null when the library has no scTestCallCount; unload then records -1 for both counts.
ScTestCallCountFn call_counter(void* library) {
  return reinterpret_cast<ScTestCallCountFn>(resolve_export(library, "scTestCallCount"));
}

std::vector<std::uint8_t> TestDriver::last_frame() const {
  std::vector<std::uint8_t> frame(bgr_frame_size);
  // A zero return from the driver means no frame has arrived yet, so the vector is emptied.
  if (last_frame_(frame.data(), frame.size()) == 0) frame.clear();
  return frame;
}

std::optional<ScTestCalls> TestDriver::camera_calls() const {
  ScTestCalls calls{};
  if (!camera_calls_(&calls)) return std::nullopt;
  return calls;
}

bool TestDriver::wait_for_sends(long count, std::chrono::milliseconds timeout) const {
  return wait_for_calls("scSendFrame", count, timeout);
}

bool TestDriver::wait_for_calls(const char* export_name, long count, std::chrono::milliseconds timeout) const {
  // Polls until the count is reached or the timeout passes. Using >= means a count that has
  // already gone past the target still succeeds.
  return quintell::testing::eventually([&] { return calls(export_name) >= count; }, timeout);
}

namespace {

// One log for the whole process. The mutex is needed because unload can run on the camera thread
// while a test takes entries.
std::mutex log_mutex;
std::vector<std::string> log_calls;

void add(std::string call) {
  std::lock_guard lock(log_mutex);
  log_calls.push_back(std::move(call));
}

quintell::Result<void*> load(const std::filesystem::path& path) {
  // Only the file name is recorded, so the entry does not depend on which directory the test ran
  // from.
  add("load " + path_text(path.filename()));
  return system_library_calls().load(path);
}

quintell::Result<void*> resolve(void* library, const char* name) {
  add(std::string("resolve ") + name);
  return system_library_calls().resolve(library, name);
}

void unload(void* library) {
  // The counts are read before the library is unloaded, while its counter export can still be
  // called.
  auto counts = call_counter(library);
  add("unload after " + std::to_string(counts ? counts("scCreateCamera") : -1) + " creates, " +
      std::to_string(counts ? counts("scDeleteCamera") : -1) + " deletes");
  system_library_calls().unload(library);
}

}  // namespace

std::vector<std::string> CallLog::take() {
  std::lock_guard lock(log_mutex);
  // exchange empties the log, so each take returns only the calls made since the previous take.
  return std::exchange(log_calls, {});
}

const LibraryCalls CallLog::recording{load, resolve, unload};

void stop_camera_thread(const std::shared_ptr<FrameSlot>& slot) {
  // Throwing while the lock is held breaks the slot lock, which is what ends the camera thread.
  // The exception is caught here so that the caller carries on.
  try {
    auto lock = slot->stored.lock();
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace vcam::sink::testing
