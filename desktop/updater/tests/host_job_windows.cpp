/*
 * Sends programs to the Linux side through the spool folder named by QUINTELL_HOST_SPOOL.
 * start_host_job writes "<id>.job" holding argv and the service flag as JSON. host_job_answer then
 * polls every 5 ms for "<id>.done" and returns its text, or throws once the timeout passes.
 * stop_host_job writes an empty "<id>.stop".
 */
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host_job.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "test_tools.h"

namespace updater_test {
namespace {

std::filesystem::path spool() {
  const char* folder = std::getenv("QUINTELL_HOST_SPOOL");
  if (!folder || !*folder) throw std::runtime_error("no QUINTELL_HOST_SPOOL: run the tests through host_runner.py");
  return folder;
}

// Written whole and renamed, so that the runner never reads half a file.
void put(const std::filesystem::path& file, const std::string& text) {
  auto partial = file;
  partial += ".partial";
  write_file(partial, text);
  std::filesystem::rename(partial, file);
}

}  // namespace

std::string start_host_job(const std::vector<std::string>& argv, bool service) {
  static std::atomic<int> next{0};
  // The process id keeps test processes that share one spool apart, and the counter keeps one
  // process's jobs apart: process 4242 makes "4242-0", then "4242-1".
  std::string id = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next++);
  put(spool() / (id + ".job"), nlohmann::json{{"argv", argv}, {"service", service}}.dump());
  return id;
}

std::string host_job_answer(const std::string& id, std::chrono::seconds timeout) {
  const auto answer = spool() / (id + ".done");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(answer)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("host job " + id + " not answered");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a file: no event to wait on
  }
  return read_file(answer);
}

void stop_host_job(const std::string& id) { put(spool() / (id + ".stop"), ""); }

}  // namespace updater_test
