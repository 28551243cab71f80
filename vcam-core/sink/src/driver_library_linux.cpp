/*
 * The dlopen-based LibraryCalls of the Linux build, plus the executable's directory read from
 * /proc/self/exe and thread naming through pthread. load binds every symbol at open time and keeps
 * them out of the global namespace; resolve wraps dlerror's text as the cause.
 */
#include <dlfcn.h>
#include <pthread.h>

#include <system_error>

#include "vcam/sink/driver_library.h"

namespace vcam::sink {
namespace {

quintell::Result<void*> load(const std::filesystem::path& path) {
  // A path with a slash is opened as it is, never looked up on a search path.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library) return library;
  const char* message = dlerror();
  // dlerror may give nothing, so a fixed text stands in rather than a null pointer being turned
  // into a string.
  return quintell::fail(message ? message : "dlopen failed, but system did not report the error");
}

quintell::Result<void*> resolve(void* library, const char* name) {
  // Clears any earlier message, so the dlerror read after a null result belongs to this lookup and
  // not to an older call.
  dlerror();
  void* address = dlsym(library, name);
  if (address) return address;
  const char* message = dlerror();
  if (!message) return quintell::fail("dlsym failed, but system did not report the error");
  return std::unexpected(quintell::Error{"dlsym failed", std::make_shared<const quintell::Error>(quintell::Error{message, {}})});
}

void unload(void* library) { dlclose(library); }

}  // namespace

const LibraryCalls& system_library_calls() {
  static constexpr LibraryCalls calls{load, resolve, unload};
  return calls;
}

quintell::Result<std::filesystem::path> executable_directory() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return quintell::fail(error.message());
  return executable.parent_path();
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace vcam::sink
