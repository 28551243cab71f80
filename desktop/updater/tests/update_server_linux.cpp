// The server started directly, as a child process that ends when its standard input closes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "update_server.h"

extern char** environ;

namespace updater_test {

UpdateServer::UpdateServer(std::optional<Certificate> tls) : tls_(tls.has_value()) {
  std::filesystem::create_directory(dir_.path() / "files");
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps every pipe end out of the child; the dup2 copies onto 0 and 1 are made without
  // the flag, so only those reach the server.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> argv{"python3", UPDATER_TEST_SERVER, "--dir", dir_.path().string()};
  if (tls) argv.insert(argv.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
  std::vector<char*> args;
  // The pointers are taken from argv's own strings, so argv has to live until posix_spawnp has
  // copied them.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the ends it handed over: otherwise the read below would never see end of
  // file when the server dies, and the server's input would never close.
  close(in_pipe[0]);
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  if (rc != 0) throw std::runtime_error("could not start the update server");

  // Read "PORT <n>\n", with a deadline so that a broken server fails the test instead of hanging it.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out_pipe[0], POLLIN, 0};
    // A lapsed deadline, a poll error or a timeout leaves the line without a newline, and the PORT
    // check below then fails with whatever was read.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    auto n = read(out_pipe[0], buffer, sizeof buffer);
    // Zero means the server closed its output, usually by exiting before it printed its port.
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  if (!line.starts_with("PORT ")) throw std::runtime_error("the update server did not start: " + line);
  // "PORT 43517\n" gives stoi("43517\n"), which is 43517; anything after the digits is ignored.
  port_ = std::stoi(line.substr(5));
}

UpdateServer::~UpdateServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    // Closing standard input asks the server to end; SIGTERM ends it anyway, and waitpid reaps it
    // so no zombie is left.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace updater_test
