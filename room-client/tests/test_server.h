#pragma once
// The test room server (testing/room-server) as a child process, and its control interface.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace room_client::testing {

class TestServer {
 public:
  // Starts `node testing/room-server/server.mjs` and waits for its ready line.
  TestServer();
  // Closes its standard input, asks it to stop and reaps it.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const std::string& url() const { return url_; }          // ws://127.0.0.1:PORT
  const std::string& control() const { return control_; }  // http://127.0.0.1:PORT2

  std::string token(const std::string& room, const std::string& identity, nlohmann::json extra = nlohmann::json::object());
  // Publishes the test pattern as a persona (or, with `persona` false, as somebody else).
  nlohmann::json publish(const std::string& room, const std::string& identity, int width, int height, int fps = 30,
                         bool persona = true);
  void resize(const std::string& room, const std::string& identity, int width, int height);
  void unpublish(const std::string& room, const std::string& identity);
  void end_room(const std::string& room, const std::string& reason);
  // The client's signalling socket goes as in a network failure; the server keeps its session
  // for a resume.
  void drop_signal(const std::string& room, const std::string& identity);
  // The server sends the client nothing more, pongs included, until it resumes.
  void silence(const std::string& room, const std::string& identity);
  // The server closes the client's subscriber connection; the session can no longer be resumed.
  void drop_media(const std::string& room, const std::string& identity);
  // A leave with `action` "DISCONNECT", "RESUME" or "RECONNECT".
  void leave(const std::string& room, const std::string& identity, const std::string& reason,
             const std::string& action);
  // Sends the client away as `action` ("drop", "RESUME" or "RECONNECT") says, and again every time
  // it comes back, for the rest of the room's life.
  void storm(const std::string& room, const std::string& identity, const std::string& action);
  // Sends the client a refresh_token message with `token` as it is.
  void refresh_token(const std::string& room, const std::string& identity, const std::string& token);
  // Ends the server at once, as a crash would: no leave, no closing handshake.
  void kill();
  nlohmann::json participants(const std::string& room);
  nlohmann::json stats(const std::string& room);
  // What the server counted of `counter` ("joins", "resumes", ...) for `identity` in `room`.
  int counted(const std::string& room, const std::string& counter, const std::string& identity = "viewer");

  // Polls `participants` until `identity` is in the room (or not), within `limit`.
  bool wait_for_participant(const std::string& room, const std::string& identity, bool present,
                            std::chrono::milliseconds limit = std::chrono::seconds(10));

  // POST with a JSON body, or GET when `body` is null; throws on a 4xx/5xx answer.
  nlohmann::json call(const std::string& method, const std::string& target, const nlohmann::json& body);

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string url_;
  std::string control_;
  std::string control_host_;
  std::string control_port_;
};

// Where the repository is, for the server's script.
// `counter` for `identity` in `stats`: a counter that has never counted is not there at all.
int counted(const nlohmann::json& stats, const std::string& counter, const std::string& identity = "viewer");

std::string repo_dir();

// `node` running `args` (the script first), with a pipe to its standard input and one from its
// standard output. Throws when it cannot start.
struct NodeChild {
  pid_t pid = -1;
  int to = -1;    // its standard input
  int from = -1;  // its standard output
};
NodeChild spawn_node(const std::vector<std::string>& args);
// The next line that `fd` gives, without its line feed; throws past `limit` or at its end.
std::string read_line(int fd, std::chrono::milliseconds limit);

}  // namespace room_client::testing
