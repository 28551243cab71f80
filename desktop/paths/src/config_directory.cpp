/*
 * Joins the roaming folder with the identifier, passing on the folder lookup's error unchanged.
 */
#include "desktop_paths/config_directory.h"

namespace quintell::paths {

Result<std::filesystem::path> config_directory(std::string_view identifier) {
  auto folder = roaming_app_data();
  if (!folder) return std::unexpected(folder.error());
  return *folder / identifier;
}

}  // namespace quintell::paths
