// The POSIX half of the test tools: temporary folders, programs run directly, /proc.
#include "test_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

// The child is given this process's own environment, so a program started by run or the server
// inherits the test's PATH and variables.
extern char** environ;

namespace updater_test {

TempDir::TempDir() {
  // mkdtemp swaps the trailing six X characters in place for random ones and creates the folder,
  // so the string must stay writable and end in exactly those six.
  std::string pattern = (std::filesystem::temp_directory_path() / "updater-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

bool running_under_wine() { return false; }

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard input and output go to /dev/null; standard error stays shared with the test, so
  // a tool's complaints still show.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A program that cannot be started, for instance one not on the PATH, reports -1, the same as
  // one ended by a signal.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
// "VmRSS" or "VmHWM" of /proc/self/status, in bytes.
std::int64_t status_bytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::stoll(line.substr(key.size() + 1)) * 1024;
  throw std::runtime_error("no " + std::string(key) + " in /proc/self/status");
}
}  // namespace

PeakMemory::PeakMemory() {
  std::ofstream reset("/proc/self/clear_refs");
  // Writing 5 resets the peak figure (VmHWM) to the present resident size.
  reset << "5";
  reset.close();
  // The stream is checked after close because a refused write may only surface when the buffer is
  // flushed.
  if (!reset) throw std::runtime_error("cannot reset the peak memory figure");
  start_ = status_bytes("VmRSS");
}

std::int64_t PeakMemory::growth_bytes() const { return status_bytes("VmHWM") - start_; }

}  // namespace updater_test
