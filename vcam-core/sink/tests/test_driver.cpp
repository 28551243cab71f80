#include "test_driver.h"

#include <dlfcn.h>

#include <stdexcept>
#include <thread>

#include "vcam/sink/driver_library.h"
#include "vcam/sink/frame_slot.h"
#include "vcam/testing/scripted_room.h"

namespace vcam::sink::testing {
namespace {

template <class Fn>
Fn lookup(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (!address) throw std::runtime_error(std::string("test driver lacks ") + name);
  return reinterpret_cast<Fn>(address);
}

}  // namespace

std::filesystem::path test_directory() { return executable_directory().value(); }

TestDriver::TestDriver(const std::filesystem::path& directory) {
  auto path = directory / driver_library_name;
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) throw std::runtime_error(std::string("cannot load the test driver: ") + dlerror());
  call_count_ = lookup<ScTestCallCountFn>(library_, "scTestCallCount");
  refuse_ = lookup<ScTestRefuseCameraFn>(library_, "scTestRefuseCamera");
  last_frame_ = lookup<ScTestLastFrameFn>(library_, "scTestLastFrame");
  save_png_ = lookup<ScTestSavePngFn>(library_, "scTestSavePng");
}

TestDriver::~TestDriver() { dlclose(library_); }

std::vector<std::uint8_t> TestDriver::last_frame() const {
  std::vector<std::uint8_t> frame(bgr_frame_size);
  if (last_frame_(frame.data(), frame.size()) == 0) frame.clear();
  return frame;
}

bool TestDriver::wait_for_sends(long count, std::chrono::milliseconds timeout) const {
  return wait_for_calls("scSendFrame", count, timeout);
}

bool TestDriver::wait_for_calls(const char* export_name, long count, std::chrono::milliseconds timeout) const {
  return vcam::testing::eventually([&] { return calls(export_name) >= count; }, timeout);
}

bool library_loaded(const std::filesystem::path& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return false;
  dlclose(library);
  return true;
}

}  // namespace vcam::sink::testing
