/*
 * Scans each entry of the given video4linux directory for a `name` file whose first line equals
 * the camera's name exactly; a missing or unreadable directory, or an iteration error, gives
 * false.
 */
#include <fstream>
#include <string>
#include <system_error>

#include "vcam/driver_sink.h"

namespace vcam {

bool camera_registered(const std::filesystem::path& video4linux) {
  std::error_code error;
  const std::filesystem::directory_iterator end;
  for (std::filesystem::directory_iterator it(video4linux, error); !error && it != end; it.increment(error)) {
    std::ifstream file(it->path() / "name");
    std::string name;
    // getline drops the newline that sysfs writes; an entry without a readable name file fails the
    // read and is skipped.
    if (std::getline(file, name) && name == "Pelmora Camera") return true;
  }
  return false;
}

}  // namespace vcam
