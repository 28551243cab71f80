// Compiled only by the Windows build.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "quintell/windows_message.h"

namespace quintell {

// Returns the system's text for a Windows error code in UTF-8, or "system error N" when the system
// has none or it converts to nothing.
std::string windows_message(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
  // through this argument, hence &buffer cast; on failure length is 0.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Trailing line breaks and blanks are trimmed so the text fits inside a single message.
  while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r' || buffer[length - 1] == L' '))
    --length;
  std::string text;
  if (length > 0) {
    // The first call only measures the UTF-8 size, and the second writes it; the explicit length
    // means no terminator is involved.
    int size = WideCharToMultiByte(CP_UTF8, 0, buffer, int(length), nullptr, 0, nullptr, nullptr);
    text.resize(std::size_t(size > 0 ? size : 0));
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, buffer, int(length), text.data(), size, nullptr, nullptr);
  }
  // The buffer the system allocated must be freed with LocalFree.
  if (buffer) LocalFree(buffer);
  return text.empty() ? "system error " + std::to_string(code) : text;
}

}  // namespace quintell
