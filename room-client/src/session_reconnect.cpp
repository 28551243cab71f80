// Taking a lost connection up again, as the official SDKs do: first a resume (a new signalling
// socket for the same participant, the media connection restarted by the server, the
// subscriptions kept), and when the server will not resume, a rejoin from scratch whose tracks
// reach the room's events as new subscriptions. The camera core sees none of it, only the
// frames stopping and coming back, unless every attempt fails.
#include <boost/asio/steady_timer.hpp>

#include <random>

#include "address_lookup.h"
#include "quintell/log.h"
#include "reconnect_series.h"
#include "server_text.h"
#include "session.h"
#include "signal_socket.h"

namespace room_client {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using quintell::Task;
constexpr std::string_view target = "livekit";

Task<quintell::Result<std::shared_ptr<SignalSocket>>> open(SignalUrl url, std::string token, SessionLimits limits) {
  auto deadline = Clock::now() + limits.connect;
  auto endpoints = co_await look_up_address(url.host, url.port, limits.name_servers, limits.connect);
  if (!endpoints) co_return std::unexpected(endpoints.error());
  auto opened = co_await SignalSocket::open(url, std::move(*endpoints), token, deadline, limits.connect);
  if (!opened) co_return std::unexpected(opened.error());
  co_return std::shared_ptr<SignalSocket>(std::move(*opened));
}

Task<void> open_after(Clock::duration delay, SignalUrl url, std::string token, SessionLimits limits,
                      std::uint64_t generation, quintell::QueueSender<SessionInput> inputs) {
  if (delay > Clock::duration::zero()) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // Whatever a library throws fails this attempt with its text, instead of ending the task
  // without a word and leaving the attempt to its time-out.
  quintell::Result<std::shared_ptr<SignalSocket>> opened = quintell::fail("the attempt did not start");
  try {
    opened = co_await open(std::move(url), std::move(token), std::move(limits));
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;  // the attempt was given up: that ends it
    opened = quintell::fail(fmt::format("the connection failed: {}", server_text(e.what())));
  } catch (const std::exception& e) {
    opened = quintell::fail(fmt::format("the connection failed: {}", server_text(e.what())));
  }
  inputs.send(input::Reopened{std::move(opened), generation});
}

double jitter() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

std::string_view way(bool full) { return full ? "rejoin" : "resume"; }

}  // namespace

void Session::start_reconnect(bool full, vcam::DisconnectReason reason, std::string_view why) {
  if (reconnect_) {
    if (full) reconnect_->full = true;
    attempt_failed(reason, why);
    return;
  }
  full = full || resume_disabled_;
  auto now = Clock::now();
  // Lost again before the last reconnect held: the same series goes on.
  if (series_)
    series_->lost();
  else
    series_.emplace(limits_.reconnect, now);
  quintell::log::warn(target, "connection to room {} lost ({}); trying to {}", room_name(), why, way(full));
  reconnect_.emplace();
  reconnect_->full = full;
  reconnect_->failure = reason;
  other("reconnecting");
  drop_signal();
  next_attempt();
}

void Session::next_attempt() {
  auto& r = *reconnect_;
  auto now = Clock::now();
  auto delay = series_->next_attempt(now, jitter());
  if (!delay) {
    give_up();
    return;
  }
  r.answered = false;
  // A rejoin starts from an empty room: what the old session had goes first, so that the
  // join's tracks come as new subscriptions.
  if (r.full) reset_media();
  r.deadline = std::min(now + *delay + limits_.connect, series_->deadline());
  auto url = r.full ? url_ : resume_signal_url(url_, own_sid_);
  quintell::log::debug(target, "attempt {} to {} in {} ms", series_->attempts(), way(r.full),
                       std::chrono::duration_cast<std::chrono::milliseconds>(*delay).count());
  r.opening = quintell::spawn(*executor_, open_after(*delay, std::move(url), token_, limits_, generation_, inputs_tx_));
}

void Session::attempt_failed(vcam::DisconnectReason reason, std::string_view why) {
  auto& r = *reconnect_;
  quintell::log::info(target, "attempt {} to {} failed: {}", series_->attempts(), way(r.full), why);
  r.failure = reason;
  r.opening.abort();
  drop_signal();
  // One resume that fails is enough: the server has no session to take up, or cannot reach
  // it, so the further attempts join afresh (as the Rust SDK does).
  r.full = true;
  next_attempt();
}

void Session::on_reopened(input::Reopened& reopened) {
  if (!reconnect_ || reopened.generation != generation_) return;  // dropped meanwhile; the socket goes
  if (!reopened.socket) {
    attempt_failed(vcam::DisconnectReason::SignalClose, reopened.socket.error().text());
    return;
  }
  socket_ = std::move(*reopened.socket);
  last_received_ = Clock::now();
  start_reading();
}

Task<void> Session::on_reconnect_answer(livekit::SignalResponse& message) {
  using M = livekit::SignalResponse;
  auto& r = *reconnect_;
  switch (message.message_case()) {
    case M::kReconnect:
      if (r.full) co_return;
      r.answered = true;
      // The answer may name other ICE servers for the restart, as a join does.
      if (pc_ && message.reconnect().ice_servers_size() > 0) {
        auto config = pc_->GetConfiguration();
        apply_ice_settings(config, message.reconnect().ice_servers(), message.reconnect().client_configuration());
        if (auto set = pc_->SetConfiguration(config); !set.ok())
          quintell::log::warn(target, "could not take the resume's ICE servers: {}", clean(set.message()));
      }
      // The server restarts the media connection with a new offer; it learns what this side
      // holds from the state sent here.
      co_await send_sync_state();
      check_reconnected();
      co_return;
    case M::kJoin:
      if (!r.full) co_return;
      r.answered = true;
      on_join(message.join());
      if (!done_) co_await send_ping();
      co_return;
    case M::kLeave: {
      auto reason = to_reason(message.leave().reason());
      if (message.leave().action() == livekit::LeaveRequest::DISCONNECT) {
        quintell::log::warn(target, "the server ended the session: {}", vcam::disconnect_reason_name(reason));
        end_reconnect(reason);
        co_return;
      }
      attempt_failed(reason, fmt::format("the server refused to {} ({})", way(r.full),
                                         vcam::disconnect_reason_name(reason)));
      co_return;
    }
    default:
      // Nothing else belongs to the attempt before its answer.
      co_return;
  }
}

Task<void> Session::send_sync_state() {
  livekit::SignalRequest request;
  auto* sync = request.mutable_sync_state();
  if (!last_answer_.sdp().empty()) *sync->mutable_answer() = last_answer_;
  auto* subscription = sync->mutable_subscription();
  subscription->set_subscribe(true);
  for (const auto& [track_sid, sub] : subscriptions_) {
    subscription->add_track_sids(track_sid);
    if (sub.track->kind == vcam::TrackKind::audio) sync->add_track_sids_disabled(track_sid);
  }
  co_await send(std::move(request));
}

void Session::check_reconnected() {
  using S = webrtc::PeerConnectionInterface::PeerConnectionState;
  if (!reconnect_ || !reconnect_->answered || !pc_ || pc_state_ != S::kConnected) return;
  auto& r = *reconnect_;
  auto now = Clock::now();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now - series_->started());
  auto attempts = series_->attempts();
  quintell::log::info(target, "{} room {} after {} attempt{} ({} ms)", r.full ? "rejoined" : "resumed", room_name(),
                      attempts, attempts == 1 ? "" : "s", took.count());
  reconnect_.reset();
  series_->reconnected(now);
  last_received_ = now;
  next_ping_ = now;
  other("reconnected");
}

void Session::end_series_once_held() {
  if (series_ && !reconnect_ && series_->held(Clock::now())) series_.reset();
}

void Session::give_up() {
  const auto& s = *series_;
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.started());
  quintell::log::warn(target,
                      "could not reconnect to room {} after {} attempt{} in {} (last failure: {}); giving up, as a lost "
                      "connection gets at most {} attempts within {}",
                      room_name(), s.attempts(), s.attempts() == 1 ? "" : "s", seconds_text(took),
                      vcam::disconnect_reason_name(reconnect_->failure), s.policy().delays.size(),
                      seconds_text(s.policy().total));
  // The room is lost because the bound ran out, whatever failed last: the client could not
  // connect again.
  end_reconnect(vcam::DisconnectReason::JoinFailure);
}

void Session::end_reconnect(vcam::DisconnectReason reason) {
  reconnect_->opening.abort();
  reconnect_.reset();
  series_.reset();
  lose(reason);
}

void Session::drop_signal() {
  if (socket_) socket_->abandon();
  socket_.reset();
  ++generation_;
}

void Session::reset_media() {
  std::vector<std::string> sids;
  for (const auto& [sid, participant] : participants_) sids.push_back(sid);
  for (const auto& sid : sids) drop_participant(sid);
  subscriptions_.clear();
  parked_.clear();
  audio_to_disable_.clear();
  early_candidates_.clear();
  mid_to_track_.clear();
  remote_ready_ = false;
  remote_ice_ufrag_.clear();  // the next media connection's first offer restarts nothing
  media_up_ = false;
  pc_state_ = webrtc::PeerConnectionInterface::PeerConnectionState::kNew;
  last_answer_.Clear();
  close_peer();
}

}  // namespace room_client
