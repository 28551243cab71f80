// Writes the command line it was started with, and below it the arguments as Windows parses
// them (one a line, UTF-8), to "<own path>.command-line"; then ends.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(std::size_t(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<wchar_t> own(32768);
  DWORD length = GetModuleFileNameW(nullptr, own.data(), DWORD(own.size()));
  if (length == 0 || length >= own.size()) return 1;
  const std::wstring record = std::wstring(own.data(), length) + L".command-line";
  const std::wstring partial = record + L".partial";

  const wchar_t* line = GetCommandLineW();
  std::string text = utf8(line) + "\n";
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(line, &count)) {
    for (int i = 1; i < count; ++i) text += utf8(argv[i]) + "\n";
    LocalFree(argv);
  }
  {
    std::ofstream out(std::filesystem::path(partial), std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return 1;
  }
  // Renamed into place, so that a reader never sees half a record.
  return MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
