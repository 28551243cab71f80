// The installer start of the Windows build.
// Set before any header: the C++ library's own headers define NOMINMAX as well.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1

// Our headers (and Asio's winsock2.h) come before windows.h, which would pull in the old winsock.h.
#include "platform.h"
#include "quintell/windows_message.h"
#include "updater/updater.h"

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace quintell::updater {
namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text, int length) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

// The SDDL form of the running user's SID, as "S-1-5-21-...".
Result<std::wstring> user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(windows_message(GetLastError()));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  BOOL ok = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  DWORD error = GetLastError();
  CloseHandle(token);
  if (!ok) return fail(windows_message(error));
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return fail(windows_message(GetLastError()));
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

}  // namespace

Result<bool> create_private_folder(const std::filesystem::path& folder) {
  auto sid = user_sid();
  if (!sid) return std::unexpected(sid.error());
  // Protected from inheritance: full control for this user; the system and administrators, who
  // can take any file anyway, may read and run what is inside (the installer service reads a package).
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;FRFX;;;SY)(A;OICI;FRFX;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return fail(windows_message(GetLastError()));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  BOOL created = CreateDirectoryW(folder.c_str(), &attributes);
  DWORD error = GetLastError();
  LocalFree(descriptor);
  if (created) return true;
  if (error == ERROR_ALREADY_EXISTS) return false;
  return fail(windows_message(error));
}

Result<FileHold> hold_file(const std::filesystem::path& file) {
  // Shared with readers only: while it is open nobody can open the file for writing, nor rename
  // or delete it, and the installer can still be read and started.
  HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(windows_message(GetLastError()));
  return FileHold(handle, [](void* h) { CloseHandle(h); });
}

std::string shell_execute_error(std::intptr_t result) {
  switch (result) {
    case 0: return "the system is out of memory or resources";
    case 2: case 3: case 5: case 8: case 11: return windows_message(static_cast<DWORD>(result));
    case 26: return "a sharing violation occurred";
    case 27: case 31: return "no application is associated with the installer";
    case 28: case 29: case 30: return "the DDE transaction failed";
    case 32: return "the specified DLL was not found";
    default: return fmt::format("ShellExecuteW failed with code {}", static_cast<long long>(result));
  }
}

Result<void> start_installer(const InstallerCommand& command) {
  auto file = wide(command.file);
  auto parameters = wide(command.parameters);
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOW));
  if (result > 32) return {};
  return fail(shell_execute_error(result));
}

InstallerStart installer_start() { return start_installer; }

std::vector<std::string> process_arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i], static_cast<int>(wcslen(argv[i]))));
  LocalFree(argv);
  return args;
}

void exit_process(int code) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace quintell::updater
