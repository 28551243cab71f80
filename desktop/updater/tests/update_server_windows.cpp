// The server started by host_runner.py on the Linux side; it ends when the test says so.
#include <stdexcept>

#include "host_job.h"
#include "update_server.h"

namespace updater_test {

UpdateServer::UpdateServer(std::optional<Certificate> tls) : tls_(tls.has_value()) {
  std::filesystem::create_directory(dir_.path() / "files");
  std::vector<std::string> argv{"python3", UPDATER_TEST_SERVER, "--dir", dir_.path().string()};
  if (tls) argv.insert(argv.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
  job_ = start_host_job(argv, true);
  std::string line = host_job_answer(job_, std::chrono::seconds(20));
  if (!line.starts_with("PORT ")) throw std::runtime_error("the update server did not start: " + line);
  port_ = std::stoi(line.substr(5));
}

UpdateServer::~UpdateServer() { stop_host_job(job_); }

}  // namespace updater_test
