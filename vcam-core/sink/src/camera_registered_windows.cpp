// The registry test of the camera's COM class. Compiled only by the Windows build.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "vcam/driver_sink.h"

namespace vcam {

bool camera_registered() {
  // Only the key's existence counts; no value is read. The process's own registry view.
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{C5BEF87E-0C1C-4695-9150-F943ED90EA4A}\\InprocServer32", 0,
                              KEY_READ, &key);
  if (status != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace vcam
