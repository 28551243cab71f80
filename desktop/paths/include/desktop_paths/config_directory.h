#pragma once
// Where the application keeps its per-user files, such as the close-notice marker.
#include <filesystem>
#include <string_view>

#include "quintell/error.h"

namespace quintell::paths {

// The user's roaming application-data folder: on Windows the known folder for roaming
// application data; elsewhere $XDG_CONFIG_HOME, by default ~/.config. An error when it cannot
// be determined.
Result<std::filesystem::path> roaming_app_data();

// The application's configuration directory: that folder joined with the application
// identifier ("io.quintell.desktop"). Nothing is created.
Result<std::filesystem::path> config_directory(std::string_view identifier);

}  // namespace quintell::paths
