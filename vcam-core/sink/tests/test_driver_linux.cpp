// Whether a library is loaded, asked of the dynamic loader; thread names from /proc.
#include <dlfcn.h>
#include <unistd.h>

#include <fstream>

#include "test_driver.h"

namespace vcam::sink::testing {

bool library_loaded(const std::filesystem::path& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return false;
  dlclose(library);
  return true;
}

unsigned long this_os_thread() { return static_cast<unsigned long>(gettid()); }

std::string os_thread_name(unsigned long thread) {
  std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace vcam::sink::testing
