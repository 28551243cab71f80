// The XDG base directory rules: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
#include <cstdlib>

#include "desktop_paths/config_directory.h"

namespace quintell::paths {

Result<std::filesystem::path> roaming_app_data() {
  // The XDG base-directory rules make a relative value invalid: it is ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && std::filesystem::path(config).is_absolute())
    return std::filesystem::path(config);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
  return fail("could not determine the user's configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
}

}  // namespace quintell::paths
