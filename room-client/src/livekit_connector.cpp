/*
 * Opens LiveKit rooms for the camera. A connect builds the signal URL, checks the token and takes
 * the one PeerFactory that all connects of this connector share. It then spawns a Session's run
 * task and waits for whichever comes first: the session's join verdict on a one-shot queue, or a
 * timer set to the connect timeout. On success the session and its task handle become a
 * LiveKitRoom, returned with the session's event stream; closing that room asks the session to
 * leave and aborts its task if it has not ended within the close bound.
 */
#include "room_client/livekit_connector.h"

#include <sys/utsname.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <mutex>

#include "access_token.h"
#include "peer_factory.h"
#include "quintell/log.h"
#include "session.h"
#include "signal_socket.h"
#include "signal_url.h"

#ifndef ROOM_CLIENT_VERSION
#define ROOM_CLIENT_VERSION ""
#endif

namespace room_client {
namespace {

namespace asio = boost::asio;
using quintell::Result;
using quintell::Task;

// The version comes from the build's ROOM_CLIENT_VERSION; the OS release is filled in only when
// uname succeeds, otherwise it keeps ClientInfo's default.
ClientInfo client_info() {
  ClientInfo info;
  info.version = ROOM_CLIENT_VERSION;
  utsname name{};
  if (uname(&name) == 0) info.os_version = name.release;
  return info;
}

class LiveKitRoom final : public vcam::Room {
 public:
  LiveKitRoom(std::shared_ptr<Session> session, quintell::TaskHandle task, std::chrono::milliseconds close_limit)
      : session_(std::move(session)), task_(std::move(task)), close_limit_(close_limit) {}
  // A room dropped without close still leaves; the session ends on its own.
  ~LiveKitRoom() override { session_->request_close(); }

  std::string name() const override { return session_->room_name(); }

  // Asks the session to leave, then races the end of the session task against a timer of
  // close_limit_; the awaitable operator cancels whichever loses. If the task ends first (variant
  // index 0), the close succeeds. On a time-out the task is aborted, and the teardown guard in
  // Session::run still closes the connection and the event stream.
  Task<Result<void>> close() override {
    using namespace asio::experimental::awaitable_operators;
    session_->request_close();
    asio::steady_timer timer(co_await asio::this_coro::executor, close_limit_);
    auto ended = co_await (task_.join() || timer.async_wait(asio::use_awaitable));
    if (ended.index() == 0) co_return Result<void>{};
    task_.abort();
    co_return quintell::fail(fmt::format("the room did not close within {}", seconds_text(close_limit_)));
  }

 private:
  std::shared_ptr<Session> session_;
  quintell::TaskHandle task_;
  std::chrono::milliseconds close_limit_;
};

class LiveKitConnector final : public vcam::RoomConnector {
 public:
  LiveKitConnector(quintell::Executor executor, LiveKitOptions options)
      : executor_(std::move(executor)), options_(std::move(options)) {}

  Task<Result<vcam::RoomConnection>> connect(std::string url, std::string token,
                                              vcam::ConnectOptions options) override {
    auto signal = build_signal_url(url, options.auto_subscribe, client_info());
    if (!signal) co_return std::unexpected(signal.error());
    // Refused here, in words, rather than by the WebSocket library half-way through the request.
    if (auto problem = access_token_problem(token)) co_return quintell::fail("the access token " + *problem);
    auto factory = peer_factory();
    if (!factory) co_return std::unexpected(factory.error());

    auto session = std::make_shared<Session>(*factory, std::move(*signal), std::move(token),
                                             SessionLimits{options_.connect_timeout, options_.name_servers, options_.reconnect});
    // Taken before the task starts, and only once: take_events moves the stream out of the
    // session's optional, which is empty afterwards.
    auto events = session->take_events();
    auto [joined_tx, joined_rx] = quintell::make_queue<Result<void>>();
    auto task = quintell::spawn(executor_, session->run(std::move(joined_tx)));
    // If this connect is abandoned half-way, the session goes with it.
    struct AbortUnlessJoined {
      quintell::TaskHandle task;
      bool joined = false;
      ~AbortUnlessJoined() {
        if (!joined) task.abort();
      }
    } guard{task};

    // The bound is a timer of its own: a session busy with one slow input still ends on time.
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, options_.connect_timeout);
    // Index 0 is the join queue's item and index 1 the timer; connect_timeout_text names the step
    // the session had reached, read from its atomic phase.
    auto first = co_await (joined_rx.next() || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return quintell::fail(session->connect_timeout_text());
    auto joined = std::get<0>(std::move(first));
    // An empty item means the queue's sender went away without a verdict.
    if (!joined) co_return quintell::fail("the connection ended before the room was joined");
    if (!*joined) co_return std::unexpected(joined->error());
    // From here the task outlives this frame: the guard no longer aborts it, and the room owns its
    // handle.
    guard.joined = true;
    co_return vcam::RoomConnection{std::make_shared<LiveKitRoom>(session, task, options_.close_timeout),
                                   std::move(events)};
  }

 private:
  // Serialised so that concurrent connects make one factory; a failed creation leaves factory_
  // empty, so the next connect tries again.
  Result<std::shared_ptr<PeerFactory>> peer_factory() {
    std::lock_guard lock(mutex_);
    if (!factory_) {
      auto made = PeerFactory::create(options_.loopback_only);
      if (!made) return std::unexpected(made.error());
      factory_ = std::move(*made);
    }
    return factory_;
  }

  quintell::Executor executor_;
  LiveKitOptions options_;
  std::mutex mutex_;
  std::shared_ptr<PeerFactory> factory_;
};

}  // namespace

std::shared_ptr<vcam::RoomConnector> make_livekit_connector(quintell::Executor executor, LiveKitOptions options) {
  return std::make_shared<LiveKitConnector>(std::move(executor), std::move(options));
}

}  // namespace room_client
