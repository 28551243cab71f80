// Whether a library is loaded, asked of the dynamic loader.
#include <dlfcn.h>

#include "test_driver.h"

namespace vcam::sink::testing {

bool library_loaded(const std::filesystem::path& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return false;
  dlclose(library);
  return true;
}

}  // namespace vcam::sink::testing
