#pragma once
// What differs between the Windows build and this one, besides the installer start.

namespace quintell::updater {

// Ends the process at once with `code`; the shell's clean-up has already run.
[[noreturn]] void exit_process(int code);

}  // namespace quintell::updater
