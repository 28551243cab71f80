#pragma once
// A small HTTP server for the GUI tests: serves the test pages on the loopback addresses and
// keeps what the pages post to /report.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quintell::shell::testing {

class PageServer {
 public:
  // Serves `root` on 127.0.0.1 and ::1 at a free port.
  explicit PageServer(std::filesystem::path root);
  ~PageServer();
  unsigned short port() const;

  std::vector<std::string> reports() const;
  // The first report that contains `needle`, once one arrived within `timeout`.
  std::optional<std::string> wait_report(std::string_view needle,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quintell::shell::testing
