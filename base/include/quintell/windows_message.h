#pragma once
// Windows build only: the system's text for an error code.
#include <cstdint>
#include <string>

namespace quintell {

// FormatMessageW's text for `code` (a Windows error or an HRESULT) in UTF-8, without its line
// end; "system error <code>" when the system has no text for it.
std::string windows_message(std::uint32_t code);

}  // namespace quintell
