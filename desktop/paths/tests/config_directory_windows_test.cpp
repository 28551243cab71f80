// The configuration directory of the Windows build, under Wine, and the close-notice marker
// written into it.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop_paths/config_directory.h"

namespace quintell::paths {
namespace {

namespace fs = std::filesystem;

TEST(ConfigDirectoryWindows, IsTheRoamingApplicationDataFolderJoinedWithTheIdentifier) {
  // APPDATA names the same folder; it is read here only to have a second opinion.
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  ASSERT_NE(appdata, nullptr);
  auto directory = config_directory("io.quintell.desktop");
  ASSERT_TRUE(directory) << directory.error().text();
  EXPECT_EQ(*directory, fs::path(appdata) / L"io.quintell.desktop");
  EXPECT_TRUE(directory->is_absolute());
  EXPECT_EQ(directory->parent_path().filename(), L"Roaming");
}

TEST(ConfigDirectoryWindows, TheCloseMarkerIsWrittenThere) {
  auto directory = config_directory("io.quintell.desktop");
  ASSERT_TRUE(directory) << directory.error().text();
  fs::create_directories(*directory);
  const fs::path marker = *directory / "closed-once";
  { std::ofstream(marker, std::ios::binary | std::ios::trunc) << "1"; }

  // Read back through the Windows file API by the folder's own path.
  const std::wstring expected = std::wstring(_wgetenv(L"APPDATA")) + L"\\io.quintell.desktop\\closed-once";
  HANDLE file = CreateFileW(expected.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  char bytes[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, bytes, sizeof bytes, &read, nullptr));
  CloseHandle(file);
  EXPECT_EQ(std::string(bytes, read), "1");
}

}  // namespace
}  // namespace quintell::paths
