#pragma once
// What differs between the Windows build and this one, besides the installer start.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "quintell/error.h"

namespace quintell::updater {

// Ends the process at once with `code`; the shell's clean-up has already run.
[[noreturn]] void exit_process(int code);

// Makes `folder` so that no other user can write in it; false when the name is taken.
Result<bool> create_private_folder(const std::filesystem::path& folder);

// While a hold lives, nobody can write, replace or delete its file, where the platform can
// enforce that (Windows share modes). Elsewhere the private folder is the only guard and the
// hold is empty.
using FileHold = std::shared_ptr<void>;
Result<FileHold> hold_file(const std::filesystem::path& file);

#if defined(_WIN32)
// The error for a result of ShellExecuteW of 32 or below.
std::string shell_execute_error(std::intptr_t result);
#endif

}  // namespace quintell::updater
