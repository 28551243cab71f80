/*
 * Linux versions of the platform hooks: no installer start, arguments from /proc, a folder private
 * by mode bits, an empty file hold, and an immediate exit.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform.h"
#include "updater/updater.h"

namespace quintell::updater {

InstallerStart installer_start() { return {}; }

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  // The entry dropped here is the program name. Because the loop stops once `start` passes the
  // final NUL, no empty argument is added at the end.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

Result<bool> create_private_folder(const std::filesystem::path& folder) {
  // Mode 0700 leaves the folder to its owner, and the umask can only take bits away. On EEXIST the
  // existing folder's mode and owner are not looked at.
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(std::error_code(errno, std::generic_category()).message());
}

Result<FileHold> hold_file(const std::filesystem::path&) { return FileHold{}; }

void exit_process(int code) {
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, so C stdio buffers are flushed just before
  // it.
  std::_Exit(code);
}

}  // namespace quintell::updater
