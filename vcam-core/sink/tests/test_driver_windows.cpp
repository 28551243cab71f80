// Whether a library is loaded, asked of the module list.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "test_driver.h"

namespace vcam::sink::testing {

bool library_loaded(const std::filesystem::path& path) {
  HMODULE library = nullptr;
  // Looks the module up without loading it or taking a reference.
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &library) && library;
}

}  // namespace vcam::sink::testing
