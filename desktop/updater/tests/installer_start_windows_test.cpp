// The installer start of the Windows build, run under Wine: ShellExecuteW hands each kind of
// installer its command line, and a result of 32 or below becomes the error of its code.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform.h"
#include "quintell/split.h"
#include "quintell/testing/eventually.h"
#include "quintell/windows_message.h"
#include "updater/updater.h"

namespace quintell::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string utf8(const fs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A folder with a blank in its name, holding copies of the test installer. Each has a name of
// its own: an installer that an earlier test started may still be running from its folder.
struct Folder {
  Folder()
      : path(fs::temp_directory_path() /
             ("quintell update " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;  // an installer that is still running keeps its file
    fs::remove_all(path, ignored);
  }

  fs::path installer(const fs::path& relative) const {
    fs::create_directories((path / relative).parent_path());
    fs::copy_file(QUINTELL_TEST_INSTALLER, path / relative, fs::copy_options::overwrite_existing);
    return path / relative;
  }
  fs::path path;

 private:
  static inline int made = 0;
};

// What the test installer wrote: its raw command line, then its arguments as Windows parses them.
std::vector<std::string> wait_for_record(const fs::path& installer) {
  const fs::path record = installer.string() + ".command-line";
  std::string text;
  // Right after the rename, the installer's handle may still keep readers out for a moment.
  testing::eventually([&] {
    std::ifstream in(record, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return !text.empty();
  }, 30s);
  std::vector<std::string> lines;
  for (auto line : split(text, '\n')) lines.emplace_back(line);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(InstallerStart, EachKindAndModeReachesTheInstallerWithItsCommandLine) {
  Folder folder;
  const std::vector<std::string> app_args{"--minimized", "a b", "say \"hi\""};
  const std::vector<std::string> extra{"/EXTRA"};
  struct Case {
    const char* name;
    InstallerKind kind;
    InstallMode mode;
    // The arguments the installer must see; for a package, as msiexec reads its line instead.
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"executable, passive", InstallerKind::executable, InstallMode::passive,
       {"/P", "/UPDATE", "/R", "/ARGS", "--minimized", "a b", "say \"hi\"", "/EXTRA"}},
      {"executable, quiet", InstallerKind::executable, InstallMode::quiet,
       {"/S", "/UPDATE", "/R", "/ARGS", "--minimized", "a b", "say \"hi\"", "/EXTRA"}},
      {"executable, basicUi", InstallerKind::executable, InstallMode::basic_ui,
       {"/UPDATE", "/ARGS", "--minimized", "a b", "say \"hi\"", "/EXTRA"}},
      {"package, passive", InstallerKind::windows_installer, InstallMode::passive, {}},
      {"package, quiet", InstallerKind::windows_installer, InstallMode::quiet, {}},
      {"package, basicUi", InstallerKind::windows_installer, InstallMode::basic_ui, {}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A package is started through msiexec.exe in System32 under SYSTEMROOT: here a copy of the
    // test installer in the folder given as SYSTEMROOT.
    // Each round has its own files: an installer that has written its record may still be running.
    const bool package = c.kind == InstallerKind::windows_installer;
    const std::string name = "round " + std::to_string(round++);
    const fs::path system_root = folder.path / name;
    const fs::path package_path = folder.path / (name + ".msi");
    const fs::path started = package ? folder.installer(fs::path(name) / "System32" / "msiexec.exe")
                                     : folder.installer(name + ".exe");

    auto command = installer_command(c.kind, package ? package_path : started, c.mode, extra, app_args,
                                     utf8(system_root));
    if (package) {
      EXPECT_EQ(command.file, utf8(system_root) + "\\System32\\msiexec.exe");
    }
    ASSERT_TRUE(start_installer(command));

    auto record = wait_for_record(started);
    ASSERT_FALSE(record.empty()) << "the installer did not start";
    // The parameters arrive as they were given, after the installer's own path.
    EXPECT_TRUE(record[0].ends_with(" " + command.parameters)) << record[0] << "\n" << command.parameters;
    EXPECT_NE(record[0].find(utf8(started.filename())), std::string::npos) << record[0];
    if (!package) {
      EXPECT_EQ(std::vector<std::string>(record.begin() + 1, record.end()), c.argv);
    } else {
      const std::string mode = c.mode == InstallMode::passive ? "/passive"
                               : c.mode == InstallMode::quiet ? "/quiet"
                                                              : "/qb+";
      EXPECT_EQ(command.parameters, "/i \"" + utf8(package_path) + "\" " + mode +
                                        " /promptrestart /EXTRA AUTOLAUNCHAPP=True "
                                        "LAUNCHAPPARGS=\"--minimized \"\"a b\"\" \"\"say \\\"\"hi\\\"\"\"\"\"");
    }
  }
}

TEST(InstallerStart, AnInstallerHeldAgainstWritersStillStarts) {
  Folder folder;
  const fs::path installer = folder.installer("held.exe");
  auto hold = hold_file(installer);
  ASSERT_TRUE(hold) << hold.error().text();
  ASSERT_TRUE(start_installer({utf8(installer), "/P /UPDATE"}));
  auto record = wait_for_record(installer);
  ASSERT_FALSE(record.empty()) << "the installer did not start";
  EXPECT_TRUE(record[0].ends_with(" /P /UPDATE")) << record[0];
}

TEST(InstallerStart, AMissingInstallerIsTheWindowsErrorOfItsCode) {
  Folder folder;
  auto started = start_installer({utf8(folder.path / "missing.exe"), "/P /UPDATE"});
  ASSERT_FALSE(started);
  // ShellExecuteW answers 2 (file not found): the text is the system's message for error 2.
  EXPECT_EQ(started.error().text(), windows_message(ERROR_FILE_NOT_FOUND));
}

TEST(InstallerStart, EveryResultOf32OrBelowHasItsText) {
  struct Case {
    std::intptr_t result;
    std::string text;
  };
  const Case cases[] = {
      {0, "the system is out of memory or resources"},
      {2, windows_message(2)},
      {3, windows_message(3)},
      {5, windows_message(5)},
      {8, windows_message(8)},
      {11, windows_message(11)},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {1, "ShellExecuteW failed with code 1"},
      {4, "ShellExecuteW failed with code 4"},
      {25, "ShellExecuteW failed with code 25"},
      {-7, "ShellExecuteW failed with code -7"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_execute_error(c.result), c.text) << c.result;
  EXPECT_NE(windows_message(2), windows_message(3)) << "the system's texts tell the codes apart";
}

}  // namespace
}  // namespace quintell::updater
