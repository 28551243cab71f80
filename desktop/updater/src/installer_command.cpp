// The command lines that start an installer, by its kind and the install mode.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "updater/installer.h"

namespace quintell::updater {
namespace {

std::string utf8(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; then each needs its own escape.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

InstallerCommand installer_command(InstallerKind kind, const std::filesystem::path& installer, InstallMode mode,
                                   std::span<const std::string> installer_args,
                                   std::span<const std::string> app_args,
                                   const std::optional<std::string>& system_root) {
  std::vector<std::string> args;
  InstallerCommand command;
  if (kind == InstallerKind::executable) {
    command.file = utf8(installer);
    if (mode == InstallMode::passive) args.push_back("/P");
    if (mode == InstallMode::quiet) args.push_back("/S");
    args.push_back("/UPDATE");
    if (mode != InstallMode::basic_ui) args.push_back("/R");
    args.push_back("/ARGS");
    for (const auto& arg : app_args) args.push_back(quote_windows_argument(arg));
    args.insert(args.end(), installer_args.begin(), installer_args.end());
  } else {
    command.file = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    args.push_back("/i");
    // The temporary folder may well have blanks in it (a user name), so the path is always quoted.
    args.push_back("\"" + utf8(installer) + "\"");
    args.push_back(mode == InstallMode::passive ? "/passive" : mode == InstallMode::quiet ? "/quiet" : "/qb+");
    args.push_back("/promptrestart");
    args.insert(args.end(), installer_args.begin(), installer_args.end());
    args.push_back("AUTOLAUNCHAPP=True");
    std::string launch_args;
    for (const auto& arg : app_args) {
      if (!launch_args.empty()) launch_args += ' ';
      launch_args += quote_windows_argument(arg);
    }
    // Inside a quoted property value, msiexec reads a doubled quote as one quote.
    std::string property = "LAUNCHAPPARGS=\"";
    for (char c : launch_args) property += c == '"' ? std::string("\"\"") : std::string(1, c);
    property += '"';
    args.push_back(std::move(property));
  }
  command.parameters = fmt::format("{}", fmt::join(args, " "));
  return command;
}

}  // namespace quintell::updater
