// Whether a library is loaded, asked of the module list; thread names are thread descriptions.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "test_driver.h"

namespace vcam::sink::testing {

bool library_loaded(const std::filesystem::path& path) {
  HMODULE library = nullptr;
  // Looks the module up without loading it or taking a reference.
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &library) && library;
}

unsigned long this_os_thread() { return GetCurrentThreadId(); }

// Looked up at run time, as the sink itself does.
std::string os_thread_name(unsigned long id) {
  using GetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto get_description = reinterpret_cast<GetDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!get_description || !thread) {
    if (thread) CloseHandle(thread);
    return "";
  }
  std::string name;
  PWSTR description = nullptr;
  if (SUCCEEDED(get_description(thread, &description)) && description) {
    // The names here are ASCII.
    for (PWSTR c = description; *c; ++c) name.push_back(static_cast<char>(*c));
    LocalFree(description);
  }
  CloseHandle(thread);
  return name;
}

}  // namespace vcam::sink::testing
