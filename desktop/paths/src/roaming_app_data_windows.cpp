// The known folder for roaming application data. Compiled only by the Windows build.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "desktop_paths/config_directory.h"
#include "quintell/windows_message.h"

namespace quintell::paths {
Result<std::filesystem::path> roaming_app_data() {
  PWSTR folder = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  // The buffer is the caller's to free, also when the call fails.
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(folder, CoTaskMemFree);
  if (FAILED(result) || !folder)
    return fail("could not determine the roaming application-data folder: " + windows_message(std::uint32_t(result)));
  return std::filesystem::path(folder);
}

}  // namespace quintell::paths
