// The updater's file operations of the Windows build, run under Wine: the private folder that
// receives the installer, and the hold that keeps writers away from it until it is started.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform.h"

namespace quintell::updater {
namespace {

namespace fs = std::filesystem;

// A per-process path under the temp folder, cleared of leftovers from an earlier run. Removal
// errors are ignored.
fs::path scratch(const std::string& name) {
  auto path = fs::temp_directory_path() / (name + "-" + std::to_string(GetCurrentProcessId()));
  std::error_code ignored;
  fs::remove_all(path, ignored);
  return path;
}

// create_private_folder returns true when it made the folder and false when the name is already
// taken. It returns an error when the parent does not exist.
TEST(PrivateFolderWindows, IsMadeOnceAndATakenNameIsNoError) {
  const fs::path folder = scratch("quintell-private");
  auto made = create_private_folder(folder);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(*made);
  EXPECT_TRUE(fs::is_directory(folder));

  auto again = create_private_folder(folder);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_FALSE(*again);

  auto missing_parent = create_private_folder(folder / "no" / "such");
  EXPECT_FALSE(missing_parent);
  fs::remove_all(folder);
}

// OPEN_EXISTING never creates the file.
HANDLE open_file(const fs::path& file, DWORD access, DWORD share) {
  return CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(HoldFileWindows, KeepsWritersOutWhileHeldAndReadersIn) {
  const fs::path folder = scratch("quintell-hold");
  fs::create_directories(folder);
  const fs::path file = folder / "installer.exe";
  std::ofstream(file, std::ios::binary) << "MZ installer";

  auto hold = hold_file(file);
  ASSERT_TRUE(hold) << hold.error().text();
  // While the file is held, opening it for writing fails with a sharing violation even when the
  // caller shares everything. Deleting or renaming it is refused too.
  EXPECT_EQ(open_file(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  EXPECT_FALSE(MoveFileExW(file.c_str(), (folder / "other.exe").c_str(), 0));

  // A reader that allows only other readers still gets in, so the hold has no write access open.
  HANDLE reader = open_file(file, GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

  // Once the hold is reset, a writer asking for exclusive access succeeds, so no handle from the
  // hold remains.
  hold->reset();
  HANDLE writer = open_file(file, GENERIC_WRITE, 0);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "released";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  EXPECT_FALSE(hold_file(folder / "missing.exe"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quintell::updater
