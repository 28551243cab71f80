/*
 * Load-error helpers shared by both platforms: a path becomes UTF-8 bytes, and the loader's text
 * is wrapped with that path.
 */
#include "vcam/sink/driver_library.h"

namespace vcam::sink {

std::string path_text(const std::filesystem::path& path) {
  auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

quintell::Error dll_load_error(const std::filesystem::path& path, const quintell::Error& loader_error) {
  return quintell::Error{"could not load " + path_text(path) + ": " + loader_error.text(), {}};
}

}  // namespace vcam::sink
