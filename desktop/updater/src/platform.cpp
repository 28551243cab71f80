/*
 * Parses the install-mode setting and describes the running build's platform, with the
 * architecture taken from compiler macros.
 */
#include "updater/config.h"

namespace quintell::updater {

// The match is exact and case-sensitive; any other text gives nullopt.
std::optional<InstallMode> parse_install_mode(std::string_view text) {
  if (text == "passive") return InstallMode::passive;
  if (text == "basicUi") return InstallMode::basic_ui;
  if (text == "quiet") return InstallMode::quiet;
  return std::nullopt;
}

Platform build_platform() {
#if defined(__x86_64__) || defined(_M_X64)
  std::string arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  std::string arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  std::string arch = "i686";
#elif defined(__arm__)
  std::string arch = "armv7";
#else
  std::string arch = "unknown";
#endif
#ifdef _WIN32
  // The Windows application is packaged as an executable installer.
  return Platform{"windows", arch, "nsis"};
#else
  return Platform{"linux", arch, std::nullopt};
#endif
}

}  // namespace quintell::updater
