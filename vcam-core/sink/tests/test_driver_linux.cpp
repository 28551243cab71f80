// The test driver loaded with dlopen.
#include <dlfcn.h>

#include <stdexcept>

#include "test_driver.h"
#include "vcam/sink/driver_library.h"

namespace vcam::sink::testing {
namespace {

template <class Fn>
Fn lookup(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (!address) throw std::runtime_error(std::string("test driver lacks ") + name);
  return reinterpret_cast<Fn>(address);
}

}  // namespace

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

ScTestCallCountFn call_counter(void* library) {
  return reinterpret_cast<ScTestCallCountFn>(dlsym(library, "scTestCallCount"));
}

bool library_loaded(const std::filesystem::path& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return false;
  dlclose(library);
  return true;
}

}  // namespace vcam::sink::testing
