/*
 * Runs the test room server as a node child process and drives it through its HTTP control
 * endpoint. The constructor starts the script with spawn_node, reads one JSON ready line from the
 * child's standard output with read_line, and keeps the signalling URL and the control host and
 * port found in it. Every control method builds a JSON body and goes through call, which opens a
 * new connection for each request. The child runs until kill or the destructor terminates and
 * reaps it. After kill, pid_ is -1, so the destructor only closes the stdin pipe.
 */
#include "test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <stdexcept>
#include <thread>

#ifndef PELMORA_REPO_DIR
#error "PELMORA_REPO_DIR must name the repository"
#endif

extern char** environ;

namespace room_client::testing {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;

// The macro is fixed at build time, and the #error above stops the build when it is not defined.
std::string repo_dir() { return PELMORA_REPO_DIR; }

std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The time left is worked out again on every pass, so one deadline covers single-byte reads
    // and empty wake-ups alike; a poll that times out loops back and throws here.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no line in time: " + line);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    // Reading one byte at a time means nothing past the line feed is consumed, so a later read on
    // the same descriptor starts right after it.
    auto n = read(fd, &c, 1);
    // Zero is end of file (the writer closed its end) and a negative value is a read error; both
    // end the wait and report the text read so far.
    if (n <= 0) throw std::runtime_error("the output ended: " + line);
    if (c == '\n') return line;
    line.push_back(c);
  }
}

NodeChild spawn_node(const std::vector<std::string>& args) {
  int in[2], out[2];
  // Both pipes are close-on-exec, so the child does not inherit the parent's ends; the dup2
  // actions below put the child's ends on 0 and 1, and descriptors made by dup2 do not carry the
  // flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> words{"node"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must stay alive and unchanged until
  // posix_spawnp has run.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  NodeChild child;
  // posix_spawnp looks node up on PATH and reports failure through its return value, not through
  // errno.
  int rc = posix_spawnp(&child.pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once; otherwise a read on `from` would never see end of
  // file while the parent still held the write end.
  close(in[0]);
  close(out[1]);
  child.to = in[1];
  child.from = out[0];
  if (rc != 0) {
    close(child.to);
    close(child.from);
    throw std::runtime_error("could not start node");
  }
  return child;
}

TestServer::TestServer() {
  auto child = spawn_node({repo_dir() + "/testing/room-server/server.mjs"});
  pid_ = child.pid;
  stdin_fd_ = child.to;
  std::string line;
  try {
    line = read_line(child.from, std::chrono::seconds(30));
  } catch (const std::exception& e) {
    close(child.from);
    throw std::runtime_error(std::string("the room server did not start: ") + e.what());
  }
  close(child.from);  // the server logs to stderr from here on
  // The ready line is a JSON object with a "url" and a "control" string; at() throws when either
  // is missing.
  auto ready = json::parse(line);
  url_ = ready.at("url").get<std::string>();
  control_ = ready.at("control").get<std::string>();
  auto hostport = control_.substr(control_.find("//") + 2);
  control_host_ = hostport.substr(0, hostport.rfind(':'));
  control_port_ = hostport.substr(hostport.rfind(':') + 1);
}

TestServer::~TestServer() {
  // The stdin pipe is closed before any signal is sent, and it is closed even when the child was
  // already killed.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM comes first, then waitpid is polled every 20 ms for up to 10 s; after that come
  // SIGKILL and a blocking waitpid, so the child is reaped either way.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // reaping a child has no wait with a deadline
  }
}

// Each call has its own io_context and connection and carries exactly one request and response.
// The 30 s expiry covers connect, write and read together. Any method other than "GET" is sent as
// POST, over HTTP/1.1 (the 11).
json TestServer::call(const std::string& method, const std::string& target, const json& body) {
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(resolver.resolve(control_host_, control_port_));
  http::request<http::string_body> req{method == "GET" ? http::verb::get : http::verb::post, target, 11};
  req.set(http::field::host, control_host_);
  // A null body sends neither a Content-Type nor any body text; prepare_payload then sets the
  // length headers from whatever body there is.
  if (!body.is_null()) {
    req.set(http::field::content_type, "application/json");
    req.body() = body.dump();
  }
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  beast::error_code ignored;
  // Shutdown errors are ignored because the response has already been read in full.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  if (res.result_int() >= 400)
    throw std::runtime_error(method + " " + target + " answered " + std::to_string(res.result_int()) + ": " + res.body());
  // An empty reply becomes {}, so callers using at() on it get a thrown missing-key error instead
  // of a parse failure.
  return res.body().empty() ? json::object() : json::parse(res.body());
}

std::string TestServer::token(const std::string& room, const std::string& identity, json extra) {
  // room and identity are written last, so they replace any keys of the same name in `extra`.
  extra["room"] = room;
  extra["identity"] = identity;
  return call("POST", "/token", extra).at("token").get<std::string>();
}

json TestServer::publish(const std::string& room, const std::string& identity, int width, int height, int fps,
                         bool persona) {
  json body = {{"room", room}, {"identity", identity}, {"width", width}, {"height", height}, {"fps", fps}};
  // The metadata role is the only difference between a persona and any other publisher.
  body["metadata"] = persona ? json{{"role", "persona"}} : json{{"role", "viewer"}};
  return call("POST", "/publish", body);
}

void TestServer::resize(const std::string& room, const std::string& identity, int width, int height) {
  call("POST", "/resize", {{"room", room}, {"identity", identity}, {"width", width}, {"height", height}});
}

void TestServer::unpublish(const std::string& room, const std::string& identity) {
  call("POST", "/unpublish", {{"room", room}, {"identity", identity}});
}

void TestServer::end_room(const std::string& room, const std::string& reason) {
  call("POST", "/end-room", {{"room", room}, {"reason", reason}});
}

void TestServer::drop_signal(const std::string& room, const std::string& identity) {
  call("POST", "/drop-signal", {{"room", room}, {"identity", identity}});
}

void TestServer::silence(const std::string& room, const std::string& identity) {
  call("POST", "/silence", {{"room", room}, {"identity", identity}});
}

void TestServer::drop_media(const std::string& room, const std::string& identity) {
  call("POST", "/drop-media", {{"room", room}, {"identity", identity}});
}

void TestServer::leave(const std::string& room, const std::string& identity, const std::string& reason,
                       const std::string& action) {
  call("POST", "/leave", {{"room", room}, {"identity", identity}, {"reason", reason}, {"action", action}});
}

void TestServer::storm(const std::string& room, const std::string& identity, const std::string& action) {
  call("POST", "/storm", {{"room", room}, {"identity", identity}, {"action", action}});
}

void TestServer::refresh_token(const std::string& room, const std::string& identity, const std::string& token) {
  call("POST", "/refresh-token", {{"room", room}, {"identity", identity}, {"token", token}});
}

void TestServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Setting pid_ to -1 makes a second kill, and the destructor, leave the already reaped process
  // alone.
  pid_ = -1;
}

json TestServer::participants(const std::string& room) {
  return call("GET", "/participants?room=" + room, nullptr).at("participants");
}

json TestServer::stats(const std::string& room) { return call("GET", "/stats?room=" + room, nullptr); }

int TestServer::counted(const std::string& room, const std::string& counter, const std::string& identity) {
  return testing::counted(stats(room), counter, identity);
}

int counted(const json& stats, const std::string& counter, const std::string& identity) {
  auto it = stats.find(counter);
  // A missing counter and a missing identity both give 0. With stats {"joins":{"viewer":2}},
  // counted(stats, "joins") is 2 and counted(stats, "resumes") is 0.
  return it == stats.end() ? 0 : it->value(identity, 0);
}

bool TestServer::wait_for_participant(const std::string& room, const std::string& identity, bool present,
                                      std::chrono::milliseconds limit) {
  // The state is checked before the deadline, so a participant already in the wanted state returns
  // true at once, and at least one check is made even with a zero limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool found = false;
    for (const auto& p : participants(room))
      if (p.at("identity") == identity) found = true;
    if (found == present) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling interval of a condition with a deadline
  }
}

}  // namespace room_client::testing
