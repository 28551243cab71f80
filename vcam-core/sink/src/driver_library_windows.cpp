// The driver DLL on Windows. Compiled only by the Windows build.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quintell/windows_message.h"
#include "vcam/sink/driver_library.h"

namespace vcam::sink {
namespace {

quintell::Error system_message(DWORD code) { return quintell::Error{quintell::windows_message(code), {}}; }

quintell::Result<void*> load(const std::filesystem::path& path) {
  // No error box for a missing or broken DLL; the caller's mode is restored after the call.
  DWORD previous = 0;
  BOOL mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous);
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, 0);
  DWORD error = library ? 0 : GetLastError();
  if (mode_set) SetThreadErrorMode(previous, nullptr);
  if (library) return static_cast<void*>(library);
  return quintell::fail(error ? "LoadLibraryExW failed" : "LoadLibraryExW failed, but system did not report the error");
}

quintell::Result<void*> resolve(void* library, const char* name) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
  if (address) return reinterpret_cast<void*>(address);
  DWORD error = GetLastError();
  if (!error) return quintell::fail("GetProcAddress failed, but system did not report the error");
  return std::unexpected(quintell::Error{"GetProcAddress failed", std::make_shared<const quintell::Error>(system_message(error))});
}

void unload(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace

const LibraryCalls& system_library_calls() {
  static constexpr LibraryCalls calls{load, resolve, unload};
  return calls;
}

quintell::Result<std::filesystem::path> executable_directory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0) return std::unexpected(system_message(GetLastError()));
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    buffer.resize(buffer.size() * 2);  // truncated: try again with more room
  }
}

// Looked up at run time: older Windows releases lack it, and a thread without a name still works.
void name_this_thread(const char* name) {
  using SetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto set_description = reinterpret_cast<SetDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set_description) return;
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace vcam::sink
