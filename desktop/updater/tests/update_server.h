#pragma once
// The loopback update server (update_server.py) as a test fixture.
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_tools.h"

namespace updater_test {

// The host in a TLS server's URL. curl's Schannel checks a certificate from a CA file against its
// DNS names only, so the Windows build reaches a TLS server by name.
#if defined(_WIN32)
inline constexpr const char* tls_host = "localhost";
#else
inline constexpr const char* tls_host = "127.0.0.1";
#endif

class UpdateServer {
 public:
  explicit UpdateServer(std::optional<Certificate> tls = std::nullopt);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(std::string_view path) const;
  // How `path` is answered: {"status", "body", "file", "stall", "truncate", "redirect"}, or
  // endlessly: {"endless": text, "length": announced} or {"drip": text}.
  void route(const std::string& path, nlohmann::json how);
  void put_file(const std::string& name, std::string_view bytes);
  // The requests received so far: {"path", "accept", "user_agent"} each.
  std::vector<nlohmann::json> requests() const;

 private:
  TempDir dir_;
  nlohmann::json routes_ = nlohmann::json::object();
#if defined(_WIN32)
  std::string job_;  // the host runner's job that runs the server
#else
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
#endif
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace updater_test
