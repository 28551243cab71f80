#pragma once
// The test camera driver library as a test sees it: loaded by the same path as the sink loads
// it, so both share the one loaded copy and its counters.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_camera_control.h"
#include "vcam/sink/driver_library.h"
#include "vcam/sink/frame_slot.h"

namespace vcam::sink::testing {

using namespace std::chrono_literals;

// The directory of the test executable, where the build puts the test driver.
std::filesystem::path test_directory();

class TestDriver {
 public:
  explicit TestDriver(const std::filesystem::path& directory = test_directory());
  ~TestDriver();
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  long calls(const char* export_name) const { return call_count_(export_name); }
  long sends() const { return calls("scSendFrame"); }
  void refuse_camera(bool refuse) const { refuse_(refuse ? 1 : 0); }
  // The last frame scSendFrame received; empty when none came yet.
  std::vector<std::uint8_t> last_frame() const;
  // Writes the last received frame as a PNG; false when there is none or writing failed.
  bool save_png(const std::filesystem::path& path) const {
    auto utf8 = path.u8string();
    return save_png_(reinterpret_cast<const char*>(utf8.c_str())) == 0;
  }
  // Waits until scSendFrame has run `count` times in all.
  bool wait_for_sends(long count, std::chrono::milliseconds timeout = 5s) const;
  bool wait_for_calls(const char* export_name, long count, std::chrono::milliseconds timeout = 5s) const;
  // How the newest camera alive was created and called; none when there is no camera.
  std::optional<ScTestCalls> camera_calls() const;

 private:
  void* library_;
  ScTestCallCountFn call_count_;
  ScTestRefuseCameraFn refuse_;
  ScTestLastFrameFn last_frame_;
  ScTestSavePngFn save_png_;
  ScTestCallsFn camera_calls_;
};

// The system's id of the calling thread (gettid, GetCurrentThreadId) and the name a thread of
// this process goes by ("" when it has none or is gone).
unsigned long this_os_thread();
std::string os_thread_name(unsigned long thread);

// Whether a library file is loaded in this process at all.
bool library_loaded(const std::filesystem::path& path);

// The driver library's own count of calls of one export, read through `library`.
ScTestCallCountFn call_counter(void* library);

// The system's library calls, with a record of each one: "load <file name>", "resolve <export>",
// and "unload after <n> creates, <n> deletes" with the library's counts at that moment.
struct CallLog {
  static std::vector<std::string> take();
  static const LibraryCalls recording;
};

// Ends the camera thread the only way it ends, on a broken slot lock, so that nothing outlives a test.
void stop_camera_thread(const std::shared_ptr<FrameSlot>& slot);

}  // namespace vcam::sink::testing
