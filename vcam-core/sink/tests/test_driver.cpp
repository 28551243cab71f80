// The parts of the test driver's view that are the same on every platform.
#include "test_driver.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "quintell/testing/eventually.h"
#include "vcam/sink/driver_library.h"

namespace vcam::sink::testing {

std::filesystem::path test_directory() { return executable_directory().value(); }

std::vector<std::uint8_t> TestDriver::last_frame() const {
  std::vector<std::uint8_t> frame(bgr_frame_size);
  if (last_frame_(frame.data(), frame.size()) == 0) frame.clear();
  return frame;
}

bool TestDriver::wait_for_sends(long count, std::chrono::milliseconds timeout) const {
  return wait_for_calls("scSendFrame", count, timeout);
}

bool TestDriver::wait_for_calls(const char* export_name, long count, std::chrono::milliseconds timeout) const {
  return quintell::testing::eventually([&] { return calls(export_name) >= count; }, timeout);
}

namespace {

std::mutex log_mutex;
std::vector<std::string> log_calls;

void add(std::string call) {
  std::lock_guard lock(log_mutex);
  log_calls.push_back(std::move(call));
}

quintell::Result<void*> load(const std::filesystem::path& path) {
  add("load " + path_text(path.filename()));
  return system_library_calls().load(path);
}

quintell::Result<void*> resolve(void* library, const char* name) {
  add(std::string("resolve ") + name);
  return system_library_calls().resolve(library, name);
}

void unload(void* library) {
  auto counts = call_counter(library);
  add("unload after " + std::to_string(counts ? counts("scCreateCamera") : -1) + " creates, " +
      std::to_string(counts ? counts("scDeleteCamera") : -1) + " deletes");
  system_library_calls().unload(library);
}

}  // namespace

std::vector<std::string> CallLog::take() {
  std::lock_guard lock(log_mutex);
  return std::exchange(log_calls, {});
}

const LibraryCalls CallLog::recording{load, resolve, unload};

void stop_camera_thread(const std::shared_ptr<FrameSlot>& slot) {
  try {
    auto lock = slot->stored.lock();
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace vcam::sink::testing
