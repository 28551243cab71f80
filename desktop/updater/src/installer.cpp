#include "updater/installer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zip.h>

#include <memory>

namespace quintell::updater {
namespace {

constexpr std::string_view msi_magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

bool is_zip(std::string_view b) {
  return b.size() >= 4 && b.starts_with("PK") &&
         ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8));
}

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

Result<Installer> installer_from_zip(const std::string& archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    auto text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail("could not open the update archive: " + text);
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open_from_source(source, ZIP_RDONLY, &error), zip_discard);
  if (!zip) {
    zip_source_free(source);
    auto text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail("could not open the update archive: " + text);
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
    if (!raw_name) continue;
    std::string_view name = raw_name;
    InstallerKind kind;
    if (name.ends_with(".exe"))
      kind = InstallerKind::executable;
    else if (name.ends_with(".msi"))
      kind = InstallerKind::windows_installer;
    else
      continue;

    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0),
                                                             zip_fclose);
    if (!file) return fail(fmt::format("could not read {} from the update archive: {}", name, zip_strerror(zip.get())));
    Installer installer{kind, {}};
    char buffer[64 * 1024];
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0)
        return fail(fmt::format("could not read {} from the update archive: {}", name, zip_file_strerror(file.get())));
      if (n == 0) break;
      installer.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return installer;
  }
  return fail("the update archive holds no .exe or .msi installer");
}

std::string utf8(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

Result<Installer> recognise_installer(std::string download) {
  std::string_view head = download;
  if (head.starts_with("MZ")) return Installer{InstallerKind::executable, std::move(download)};
  if (head.starts_with(msi_magic)) return Installer{InstallerKind::windows_installer, std::move(download)};
  if (is_zip(head)) return installer_from_zip(download);
  return fail("the update is not an installer in a known format (executable, Windows Installer package or zip)");
}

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
