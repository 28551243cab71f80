#pragma once
// Programs of the Linux side, run for a test program under Wine by host_runner.py, its parent:
// a job is a file in the runner's spool folder, answered by a file beside it.
#include <chrono>
#include <string>
#include <vector>

namespace updater_test {

// Starts `argv` (paths on drive Z: or C: as the test sees them); its id.
std::string start_host_job(const std::vector<std::string>& argv, bool service);
// The job's answer: a program's exit code, or a service's first line of output.
std::string host_job_answer(const std::string& id, std::chrono::seconds timeout);
// Ends a service: its standard input closes.
void stop_host_job(const std::string& id);

}  // namespace updater_test
