#pragma once
// Telling installers by their first bytes, and the command lines that start them.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quintell/error.h"
#include "updater/config.h"

namespace quintell::updater {

enum class InstallerKind { executable, windows_installer };

struct Installer {
  InstallerKind kind;
  std::string bytes;  // the installer itself; for a zip, its extracted entry
};

// "MZ" executable, Windows Installer package, or a zip whose first ".exe"/".msi" entry is taken.
Result<Installer> recognise_installer(std::string download);

// What the shell's execute operation receives; UTF-8.
struct InstallerCommand {
  std::string file;
  std::string parameters;  // arguments joined by single blanks
};

// `installer` is the written installer file; `app_args` are the application's own arguments
// (without the program path), handed back to it when the installer starts it again;
// `system_root` is the SYSTEMROOT variable, if set.
InstallerCommand installer_command(InstallerKind kind, const std::filesystem::path& installer, InstallMode mode,
                                   std::span<const std::string> installer_args,
                                   std::span<const std::string> app_args,
                                   const std::optional<std::string>& system_root);

// One argument quoted so that the Windows command-line parser gives it back unchanged.
std::string quote_windows_argument(std::string_view arg);

}  // namespace quintell::updater
