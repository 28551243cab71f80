#pragma once
// Telling installers by their first bytes, and the command lines that start them.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quintell/error.h"
#include "updater/config.h"
#include "updater/minisign.h"

namespace quintell::updater {

enum class InstallerKind { executable, windows_installer };

// What a download is, told by its first `format_head_size` bytes.
enum class DownloadFormat { executable, windows_installer, zip };
inline constexpr std::size_t format_head_size = 8;

// "MZ" executable, Windows Installer package, or zip; the error says the format is none of them.
Result<DownloadFormat> download_format(std::string_view head);

// "installer.exe" or "installer.msi": the shell starts a file by its extension.
std::string_view installer_file_name(InstallerKind kind);

struct ExtractedInstaller {
  InstallerKind kind;
  std::filesystem::path file;
  minisign::Digest digest;  // of the bytes as they came out of the archive
};

// Writes the first entry of the zip `archive` whose name ends in ".exe" or ".msi" into `folder`,
// named by `installer_file_name`.
Result<ExtractedInstaller> extract_installer(const std::filesystem::path& archive, const std::filesystem::path& folder);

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
