#pragma once
// The test camera driver library as a test sees it: loaded by the same path as the sink loads
// it, so both share the one loaded copy and its counters.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "test_camera_control.h"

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
  bool save_png(const std::filesystem::path& path) const { return save_png_(path.c_str()) == 0; }
  // Waits until scSendFrame has run `count` times in all.
  bool wait_for_sends(long count, std::chrono::milliseconds timeout = 5s) const;
  bool wait_for_calls(const char* export_name, long count, std::chrono::milliseconds timeout = 5s) const;

 private:
  void* library_;
  ScTestCallCountFn call_count_;
  ScTestRefuseCameraFn refuse_;
  ScTestLastFrameFn last_frame_;
  ScTestSavePngFn save_png_;
};

// Whether a library file is loaded in this process at all.
bool library_loaded(const std::filesystem::path& path);

}  // namespace vcam::sink::testing
