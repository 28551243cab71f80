/*
 * Resolves a server host to TCP endpoints without blocking the calling task. A literal address is
 * returned at once. A name goes to a LookupThread, which runs c-ares on its own thread and sends
 * the outcome through a queue that the task awaits. The thread's loop polls the resolver's sockets
 * together with an eventfd. Destroying the LookupThread, when the task finishes or is aborted,
 * wakes that loop, ends the look-up and joins the thread.
 */
#include "address_lookup.h"

#include <ares.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>

#include "quintell/queue.h"
#include "signal_socket.h"

namespace room_client {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Endpoints = std::vector<tcp::endpoint>;
using Outcome = quintell::Result<Endpoints>;

// Filled by on_answer; done stays false until c-ares calls it, and the loop in run_lookup waits on
// nothing else.
struct Answer {
  bool done = false;
  int status = ARES_ETIMEOUT;
  Endpoints endpoints;
};

// Turns each IPv4 and IPv6 result into an asio endpoint, with the port taken from the sockaddr and
// converted from network order; other families are skipped.
void on_answer(void* arg, int status, int /*timeouts*/, ares_addrinfo* info) {
  auto& answer = *static_cast<Answer*>(arg);
  answer.done = true;
  answer.status = status;
  if (!info) return;
  for (auto* node = info->nodes; node; node = node->ai_next) {
    if (node->ai_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
      answer.endpoints.emplace_back(asio::ip::address_v4(bytes), ntohs(in->sin_port));
    } else if (node->ai_family == AF_INET6) {
      auto* in = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin6_addr, bytes.size());
      answer.endpoints.emplace_back(asio::ip::address_v6(bytes, in->sin6_scope_id), ntohs(in->sin6_port));
    }
  }
  ares_freeaddrinfo(info);
}

// Runs one look-up to its end, its deadline or a signal on `stop_fd`.
Outcome run_lookup(const std::string& host, const std::string& port, const std::string& name_servers,
                   std::chrono::milliseconds limit, Clock::time_point deadline, int stop_fd) {
  static std::once_flag library_once;
  // c-ares's global setup runs once per process, however many look-up threads start.
  std::call_once(library_once, [] { ares_library_init(ARES_LIB_INIT_ALL); });

  ares_channel channel = nullptr;
  ares_options options{};
  if (ares_init_options(&channel, &options, 0) != ARES_SUCCESS)
    return quintell::fail(fmt::format("could not look up the server {}: the resolver did not start", host));
  if (!name_servers.empty() && ares_set_servers_ports_csv(channel, name_servers.c_str()) != ARES_SUCCESS) {
    ares_destroy(channel);
    return quintell::fail(fmt::format("could not look up the server {}: bad name servers", host));
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // look_up_address has already checked the port as a number, so no service-name look-up is made.
  hints.ai_flags = ARES_AI_NUMERICSERV;
  Answer answer;
  ares_getaddrinfo(channel, host.c_str(), port.c_str(), &hints, on_answer, &answer);

  bool stopped = false;
  while (!answer.done) {
    auto now = Clock::now();
    if (now >= deadline) break;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds{{stop_fd, POLLIN, 0}};
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = (ARES_GETSOCK_READABLE(mask, i) ? POLLIN : 0) | (ARES_GETSOCK_WRITABLE(mask, i) ? POLLOUT : 0);
      if (events) fds.push_back({sockets[i], events, 0});
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    timeval most{static_cast<time_t>(left.count() / 1'000'000), static_cast<suseconds_t>(left.count() % 1'000'000)};
    timeval wait{};
    // wait becomes the sooner of c-ares's own next time-out and the time left to the deadline.
    ares_timeout(channel, &most, &wait);
    // Rounds up, so a wait of 1500 µs polls for 2 ms rather than 1, and the loop does not spin
    // before the time-out is due.
    int ms = static_cast<int>(wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000);
    if (poll(fds.data(), fds.size(), ms) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      stopped = true;
      break;
    }
    bool any = false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      any = true;
      // Errors and hang-ups are passed on as readable, so that c-ares reads the socket and meets
      // the error itself.
      bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      bool writable = fds[i].revents & POLLOUT;
      ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
    // Lets c-ares act on its own time-outs and retries.
    if (!any) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  // Read before ares_destroy, which calls the callback of a query still pending and would mark it
  // done.
  bool done = answer.done;
  ares_destroy(channel);
  if (stopped) return quintell::fail("the look-up was abandoned");
  if (!done) return quintell::fail(fmt::format("could not look up the server {} within {}", host, seconds_text(limit)));
  if (answer.status == ARES_SUCCESS && !answer.endpoints.empty()) return std::move(answer.endpoints);
  // A success with no IPv4 or IPv6 endpoint is reported as not found, like a name with no records.
  if (answer.status == ARES_ENOTFOUND || answer.status == ARES_ENODATA || answer.status == ARES_SUCCESS)
    return quintell::fail(fmt::format("could not find the server {} (check the address)", host));
  return quintell::fail(fmt::format("could not look up the server {}: {}", host, ares_strerror(answer.status)));
}

// The look-up's thread, stopped and joined when the awaiting task lets go of it.
class LookupThread {
 public:
  LookupThread(std::string host, std::string port, std::string name_servers, std::chrono::milliseconds limit,
               quintell::QueueSender<Outcome> out)
      : stop_fd_(eventfd(0, EFD_CLOEXEC)) {
    auto deadline = Clock::now() + limit;
    // The thread gets its own copies of the strings and the descriptor, and its deadline counts
    // from construction.
    thread_ = std::thread([=, out = std::move(out), fd = stop_fd_] {
      out.send(run_lookup(host, port, name_servers, limit, deadline, fd));
    });
  }
  ~LookupThread() {
    std::uint64_t one = 1;
    // Makes the eventfd readable so that a waiting poll returns and the loop stops; if the look-up
    // has already ended, the write changes nothing. The descriptor is closed only after the join.
    [[maybe_unused]] auto n = write(stop_fd_, &one, sizeof one);
    thread_.join();
    close(stop_fd_);
  }
  LookupThread(const LookupThread&) = delete;
  LookupThread& operator=(const LookupThread&) = delete;

 private:
  int stop_fd_;
  std::thread thread_;
};

}  // namespace

quintell::Task<quintell::Result<Endpoints>> look_up_address(std::string host, std::string port,
                                                            std::string name_servers, std::chrono::milliseconds limit) {
  // An address needs no look-up.
  boost::system::error_code not_an_address;
  auto address = asio::ip::make_address(host, not_an_address);
  unsigned short number = 0;
  // The whole port must parse as an unsigned short: "443" passes, "443x" and "70000" fail.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc{} || end != port.data() + port.size())
    co_return quintell::fail(fmt::format("the server address has a bad port \"{}\"", port));
  if (!not_an_address) co_return Endpoints{tcp::endpoint(address, number)};
  auto [tx, rx] = quintell::make_queue<Outcome>();
  // Lives in the coroutine frame: whether the task ends or is aborted while awaiting, its
  // destructor stops and joins the thread.
  LookupThread lookup(host, port, std::move(name_servers), limit, std::move(tx));
  auto outcome = co_await rx.next();
  if (!outcome) co_return quintell::fail("the look-up ended without an answer");
  co_return std::move(*outcome);
}

}  // namespace room_client
