#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform.h"
#include "updater/updater.h"

namespace quintell::updater {

Result<void> start_installer(const InstallerCommand&) {
  return fail("this build does not install updates: the installer runs only on Windows");
}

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
  if (!args.empty()) args.erase(args.begin());
  return args;
}

void exit_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quintell::updater
