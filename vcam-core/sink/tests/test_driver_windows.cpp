// The test driver loaded with LoadLibraryExW.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdexcept>

#include "test_driver.h"
#include "vcam/sink/driver_library.h"

namespace vcam::sink::testing {
namespace {

template <class Fn>
Fn lookup(void* library, const char* name) {
  auto address = GetProcAddress(static_cast<HMODULE>(library), name);
  if (!address) throw std::runtime_error(std::string("test driver lacks ") + name);
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

}  // namespace

TestDriver::TestDriver(const std::filesystem::path& directory) {
  auto path = directory / driver_library_name;
  library_ = LoadLibraryExW(path.c_str(), nullptr, 0);
  if (!library_) throw std::runtime_error("cannot load the test driver: error " + std::to_string(GetLastError()));
  call_count_ = lookup<ScTestCallCountFn>(library_, "scTestCallCount");
  refuse_ = lookup<ScTestRefuseCameraFn>(library_, "scTestRefuseCamera");
  last_frame_ = lookup<ScTestLastFrameFn>(library_, "scTestLastFrame");
  save_png_ = lookup<ScTestSavePngFn>(library_, "scTestSavePng");
}

TestDriver::~TestDriver() { FreeLibrary(static_cast<HMODULE>(library_)); }

ScTestCallCountFn call_counter(void* library) {
  return reinterpret_cast<ScTestCallCountFn>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), "scTestCallCount")));
}

bool library_loaded(const std::filesystem::path& path) {
  HMODULE library = nullptr;
  // Looks the module up without loading it or taking a reference.
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &library) && library;
}

}  // namespace vcam::sink::testing
