// The Windows half of the test tools: temporary folders, programs run by the host runner, and
// the process's peak working set.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>

#include <random>
#include <stdexcept>

#include "host_job.h"
#include "test_tools.h"

namespace updater_test {

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("updater-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

// Wine's ntdll carries an export of its own.
bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

int run(const std::vector<std::string>& argv) {
  return std::stoi(host_job_answer(start_host_job(argv, false), std::chrono::seconds(120)));
}

namespace {
std::int64_t peak_working_set() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    throw std::runtime_error("GetProcessMemoryInfo failed");
  return static_cast<std::int64_t>(counters.PeakWorkingSetSize);
}
}  // namespace

// Windows cannot reset the peak: growth counts only what rises above the process's earlier peak.
PeakMemory::PeakMemory() : start_(peak_working_set()) {}

std::int64_t PeakMemory::growth_bytes() const { return peak_working_set() - start_; }

}  // namespace updater_test
