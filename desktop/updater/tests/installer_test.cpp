/*
 * Checks how a downloaded update becomes an installer and how that installer is started.
 * recognise_installer follows the install path. It sniffs the download's first bytes and passes
 * executables and packages through unchanged. Anything else is extracted as a zip into a temporary
 * folder, and the name and digest that extract_installer reports are checked. The command tests
 * pin the exact switch strings that installer_command builds for each InstallMode and
 * InstallerKind, and the Windows quoting done by quote_windows_argument.
 */
#include <gtest/gtest.h>

#include "test_tools.h"
#include "updater/installer.h"

using namespace quintell::updater;
using namespace updater_test;

namespace {

// Each fake installer starts with the leading bytes download_format is expected to recognise and
// then plain text. The explicit length keeps the NUL inside exe, where a bare literal would stop.
const std::string exe = std::string("MZ\x90\x00", 4) + " executable installer";
const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + " package";

// The kind found and the bytes that would be run: either the download itself or the entry taken
// from the archive.
struct Recognised {
  InstallerKind kind;
  std::string bytes;
};

// What the install makes of a download: its format, and for a zip the entry it writes out.
quintell::Result<Recognised> recognise_installer(const std::string& download) {
  // Only the first format_head_size bytes decide the format. substr clamps, so a shorter or empty
  // download is still classified instead of being read past its end.
  auto format = download_format(std::string_view(download).substr(0, format_head_size));
  if (!format) return std::unexpected(format.error());
  if (*format == DownloadFormat::executable) return Recognised{InstallerKind::executable, download};
  if (*format == DownloadFormat::windows_installer) return Recognised{InstallerKind::windows_installer, download};
  // The remaining format is extracted from a file on disk. dir deletes everything when it goes out
  // of scope, so the entry's bytes are read before returning.
  TempDir dir;
  write_file(dir.path() / "download", download);
  auto extracted = extract_installer(dir.path() / "download", dir.path());
  if (!extracted) return std::unexpected(extracted.error());
  // The entry must land in the given folder under the fixed name for its kind, and the digest
  // reported must equal file_digest of that file.
  EXPECT_EQ(extracted->file, dir.path() / installer_file_name(extracted->kind));
  auto bytes = read_file(extracted->file);
  auto digest = quintell::updater::minisign::file_digest(extracted->file);
  EXPECT_TRUE(digest && *digest == extracted->digest);
  return Recognised{extracted->kind, bytes};
}

// The README entry and the app/ prefix do not matter. When an archive holds both kinds, the
// earlier entry, a.msi, decides the kind.
TEST(RecogniseInstaller, ByItsFirstBytes) {
  struct Case {
    const char* name;
    std::string download;
    InstallerKind kind;
    std::string bytes;
  } cases[] = {
      {"executable", exe, InstallerKind::executable, exe},
      {"package", msi, InstallerKind::windows_installer, msi},
      {"zip with an executable", zip_archive({{"README.txt", "read me"}, {"app/setup.exe", exe}}),
       InstallerKind::executable, exe},
      {"zip, first installer entry wins", zip_archive({{"a.msi", msi}, {"b.exe", exe}}),
       InstallerKind::windows_installer, msi},
  };
  for (const auto& c : cases) {
    auto installer = recognise_installer(c.download);
    ASSERT_TRUE(installer) << c.name << ": " << installer.error().text();
    EXPECT_EQ(installer->kind, c.kind) << c.name;
    EXPECT_EQ(installer->bytes, c.bytes) << c.name;
  }
}

// Four bytes starting with PK are not taken as a zip. Names that merely contain .exe or .msi, such
// as setup.exe.txt and the folder dir.msi/, are not installer entries. An empty expected text only
// asks for failure.
TEST(RecogniseInstaller, RefusesAnythingElse) {
  auto archive = zip_archive({{"setup.exe", exe}});
  auto damaged = archive;
  // Entries are stored uncompressed, so the text is found in the archive bytes. XOR with 0x20
  // changes the case of its first letter, which alters the content but not the recorded checksum,
  // so extraction reports a CRC error.
  damaged.at(damaged.find("executable installer")) ^= 0x20;
  struct Case {
    const char* name;
    std::string download;
    std::string error;  // empty: any text
  } cases[] = {
      {"empty", "", "the update is not an installer in a known format (executable, Windows Installer package or zip)"},
      {"text", "#!/bin/sh\n", "the update is not an installer in a known format (executable, Windows Installer "
                              "package or zip)"},
      {"PK alone", "PK\x01\x02", "the update is not an installer in a known format (executable, Windows Installer "
                                 "package or zip)"},
      {"zip without installer", zip_archive({{"setup.exe.txt", "x"}, {"dir.msi/", ""}, {"SETUP.sh", "x"}}),
       "the update archive holds no .exe or .msi installer"},
      {"empty zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       "the update archive holds no .exe or .msi installer"},
      {"truncated zip", archive.substr(0, archive.size() / 2), ""},
      {"damaged zip entry", damaged, "could not read setup.exe from the update archive: CRC error"},
  };
  for (const auto& c : cases) {
    auto installer = recognise_installer(c.download);
    ASSERT_FALSE(installer) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(installer.error().text(), c.error) << c.name;
    }
  }
}

// passive gives /P and quiet gives /S, each followed later by /R, while basic_ui adds neither.
// Then come /UPDATE, /ARGS with each argument quoted, and the extras. The file stays the given
// path whatever system root is passed.
TEST(InstallerCommand, ExecutableInstaller) {
  std::vector<std::string> app_args{"--minimized", "two words"};
  std::vector<std::string> extra{"/EXTRA"};
  struct Case {
    InstallMode mode;
    const char* parameters;
  } cases[] = {
      {InstallMode::passive, "/P /UPDATE /R /ARGS --minimized \"two words\" /EXTRA"},
      {InstallMode::quiet, "/S /UPDATE /R /ARGS --minimized \"two words\" /EXTRA"},
      {InstallMode::basic_ui, "/UPDATE /ARGS --minimized \"two words\" /EXTRA"},
  };
  for (auto c : cases) {
    auto command = installer_command(InstallerKind::executable, "/tmp/u/installer.exe", c.mode, extra, app_args,
                                     std::string("C:\\Windows"));
    EXPECT_EQ(command.file, "/tmp/u/installer.exe");
    EXPECT_EQ(command.parameters, c.parameters);
  }
  // With no extras and no arguments, /ARGS is still written, as the last word.
  EXPECT_EQ(installer_command(InstallerKind::executable, "i.exe", InstallMode::passive, {}, {}, std::nullopt).parameters,
            "/P /UPDATE /R /ARGS");
}

// The file is msiexec.exe under System32 of the system root when one is known, and the bare name
// otherwise. The package path is quoted even without spaces.
TEST(InstallerCommand, WindowsInstallerPackage) {
  std::vector<std::string> app_args{"--minimized", "say \"hi\""};
  struct Case {
    InstallMode mode;
    std::optional<std::string> system_root;
    const char* file;
    const char* parameters;
  } cases[] = {
      {InstallMode::passive, "C:\\Windows", "C:\\Windows\\System32\\msiexec.exe",
       "/i \"/tmp/my temp/installer.msi\" /passive /promptrestart /X AUTOLAUNCHAPP=True "
       "LAUNCHAPPARGS=\"--minimized \"\"say \\\"\"hi\\\"\"\"\"\""},
      {InstallMode::quiet, std::nullopt, "msiexec.exe",
       "/i \"/tmp/my temp/installer.msi\" /quiet /promptrestart /X AUTOLAUNCHAPP=True "
       "LAUNCHAPPARGS=\"--minimized \"\"say \\\"\"hi\\\"\"\"\"\""},
      {InstallMode::basic_ui, std::nullopt, "msiexec.exe",
       "/i \"/tmp/my temp/installer.msi\" /qb+ /promptrestart /X AUTOLAUNCHAPP=True "
       "LAUNCHAPPARGS=\"--minimized \"\"say \\\"\"hi\\\"\"\"\"\""},
  };
  std::vector<std::string> extra{"/X"};
  for (const auto& c : cases) {
    // Worked through: the arguments quote to --minimized "say \"hi\"". Every quote in that text is
    // then doubled, giving --minimized ""say \""hi\"""", and the result is wrapped in quotes as
    // LAUNCHAPPARGS.
    auto command =
        installer_command(InstallerKind::windows_installer, "/tmp/my temp/installer.msi", c.mode, extra, app_args, c.system_root);
    EXPECT_EQ(command.file, c.file);
    EXPECT_EQ(command.parameters, c.parameters);
  }
  EXPECT_EQ(installer_command(InstallerKind::windows_installer, "p.msi", InstallMode::passive, {}, {}, std::nullopt)
                .parameters,
            "/i \"p.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

// An argument is quoted only when it is empty or holds a space, tab or quote, and an inner quote
// becomes \". Backslashes are doubled only before a quote, including the closing one. So a, two
// backslashes, a quote and b gives four backslashes plus one escaping the quote.
TEST(InstallerCommand, QuotesArgumentsForTheWindowsParser) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\path\\", "C:\\path\\"},
      {"C:\\my path\\", "\"C:\\my path\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
  };
  for (auto c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
}

}  // namespace
