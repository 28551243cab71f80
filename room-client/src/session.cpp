#include "session.h"

#include <api/jsep.h>
#include <api/rtp_receiver_interface.h>
#include <api/rtp_transceiver_interface.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "quintell/log.h"
#include "sdp_steps.h"
#include "signal_socket.h"

namespace room_client {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using quintell::Task;

namespace {

constexpr std::string_view target = "livekit";
constexpr auto tick_period = std::chrono::milliseconds(250);

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

vcam::DisconnectReason to_reason(livekit::DisconnectReason reason) {
  auto code = static_cast<int>(reason);
  if (code < 0 || code > 16) return vcam::DisconnectReason::UnknownReason;
  return static_cast<vcam::DisconnectReason>(code);
}

Task<void> read_signals(std::shared_ptr<SignalSocket> socket, quintell::QueueSender<SessionInput> inputs) {
  for (;;) {
    auto message = co_await socket->receive();
    if (!message) {
      inputs.send(input::SignalLost{message.error().text()});
      co_return;
    }
    if (!inputs.send(input::Signal{std::move(*message)})) co_return;
  }
}

Task<void> tick(std::shared_ptr<asio::steady_timer> timer, quintell::QueueSender<SessionInput> inputs) {
  for (;;) {
    timer->expires_after(tick_period);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !inputs.send(input::Tick{})) co_return;
  }
}

}  // namespace

// Runs on libwebrtc's signalling thread: it only queues what happened for the session task.
class Session::PeerObserver final : public webrtc::PeerConnectionObserver {
 public:
  explicit PeerObserver(quintell::QueueSender<SessionInput> inputs) : inputs_(std::move(inputs)) {}

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    std::string line;
    if (!candidate->ToString(&line) || line.empty()) return;
    nlohmann::ordered_json init = {{"candidate", line},
                                   {"sdpMid", candidate->sdp_mid()},
                                   {"sdpMLineIndex", candidate->sdp_mline_index()}};
    inputs_.send(input::LocalCandidate{init.dump()});
  }
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override {
    inputs_.send(input::PeerState{state});
  }
  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override {
    inputs_.send(input::TrackAdded{std::move(transceiver)});
  }
  void OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override {
    inputs_.send(input::TrackRemoved{std::move(receiver)});
  }

 private:
  quintell::QueueSender<SessionInput> inputs_;
};

Session::Session(std::shared_ptr<PeerFactory> factory, SignalUrl url, std::string token, SessionLimits limits)
    : factory_(std::move(factory)), url_(std::move(url)), token_(std::move(token)), limits_(limits) {
  auto [tx, rx] = quintell::make_queue<SessionInput>();
  inputs_tx_ = std::move(tx);
  inputs_.emplace(std::move(rx));
  auto [etx, erx] = quintell::make_queue<vcam::RoomEvent>();
  events_tx_.emplace(std::move(etx));
  events_.emplace(std::move(erx));
}

Session::~Session() { teardown(); }

vcam::RoomEvents Session::take_events() {
  auto out = std::move(*events_);
  events_.reset();
  return out;
}

void Session::request_close() { inputs_tx_.send(input::Close{}); }

std::string Session::room_name() const {
  std::lock_guard lock(name_mutex_);
  return room_name_;
}

Task<void> Session::run(quintell::QueueSender<quintell::Result<void>> joined) {
  auto self = shared_from_this();
  joined_outcome_.emplace(std::move(joined));
  // Whatever ends the task, an abort included, the connection and the event stream end too.
  struct Teardown {
    Session* session;
    ~Teardown() { session->teardown(); }
  } teardown_guard{this};

  quintell::log::info(target, "connecting to {}", url_.host_header);
  connect_deadline_ = Clock::now() + limits_.connect;
  auto opened = co_await SignalSocket::open(url_, token_, limits_.connect);
  token_.clear();
  if (!opened) {
    fail_connect(opened.error().text());
    co_return;
  }
  socket_ = std::move(*opened);
  last_received_ = Clock::now();

  auto ex = co_await asio::this_coro::executor;
  ticker_ = std::make_shared<asio::steady_timer>(ex);
  asio::co_spawn(ex, read_signals(socket_, inputs_tx_), asio::detached);
  asio::co_spawn(ex, tick(ticker_, inputs_tx_), asio::detached);

  while (!done_) {
    auto next = co_await inputs_->next();
    if (!next) break;
    co_await handle(std::move(*next));
  }

  if (send_leave_) {
    livekit::SignalRequest leave;
    leave.mutable_leave()->set_reason(leave_reason_);
    leave.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
    co_await send(std::move(leave));
  }
  co_await socket_->close();
  if (entered_) quintell::log::info(target, "left room {}", room_name());
}

Task<void> Session::handle(SessionInput in) {
  if (auto* m = std::get_if<input::Signal>(&in)) {
    last_received_ = Clock::now();
    co_await on_signal(m->message);
  } else if (auto* lost = std::get_if<input::SignalLost>(&in)) {
    if (!connected()) {
      fail_connect(joined_ ? lost->why : "the server closed the connection before the room was joined");
    } else {
      quintell::log::warn(target, "signalling connection lost: {}", lost->why);
      lose(vcam::DisconnectReason::SignalClose);
    }
  } else if (auto* candidate = std::get_if<input::LocalCandidate>(&in)) {
    livekit::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(candidate->init);
    request.mutable_trickle()->set_target(livekit::SUBSCRIBER);
    co_await send(std::move(request));
  } else if (auto* added = std::get_if<input::TrackAdded>(&in)) {
    on_track_added(added->transceiver);
  } else if (auto* removed = std::get_if<input::TrackRemoved>(&in)) {
    on_track_removed(removed->receiver);
  } else if (auto* state = std::get_if<input::PeerState>(&in)) {
    on_peer_state(state->state);
  } else if (std::holds_alternative<input::Tick>(in)) {
    co_await on_tick();
  } else if (std::holds_alternative<input::Close>(in)) {
    // Our own leave ends the event stream without a disconnect: whoever still reads it
    // learns of the end, not of a lost room.
    if (!done_) {
      send_leave_ = joined_;
      leave_reason_ = livekit::CLIENT_INITIATED;
      done_ = true;
    }
  }
}

Task<void> Session::on_signal(livekit::SignalResponse& message) {
  using M = livekit::SignalResponse;
  if (!joined_ && message.message_case() != M::kJoin) {
    // Anything before the join answer belongs to no session of ours, except a refusal.
    if (message.message_case() == M::kLeave)
      fail_connect(fmt::format("the server turned the participant away ({})",
                               vcam::disconnect_reason_name(to_reason(message.leave().reason()))));
    co_return;
  }
  switch (message.message_case()) {
    case M::kJoin:
      if (!joined_) on_join(message.join());
      if (!done_) co_await send_ping();
      break;
    case M::kOffer:
      co_await on_offer(message.offer());
      break;
    case M::kTrickle:
      on_trickle(message.trickle());
      break;
    case M::kUpdate:
      on_update(message.update());
      break;
    case M::kLeave:
      on_leave(message.leave());
      break;
    case M::kPongResp:
      rtt_ms_ = std::max<std::int64_t>(0, unix_ms() - message.pong_resp().last_ping_timestamp());
      break;
    default:
      // room_update, refresh_token (kept by clients that resume, which this one does not), and
      // kinds newer than this client.
      break;
  }
}

void Session::on_join(const livekit::JoinResponse& join) {
  joined_ = true;
  {
    std::lock_guard lock(name_mutex_);
    room_name_ = join.room().name();
  }
  own_sid_ = join.participant().sid();
  if (join.ping_interval() > 0) ping_interval_ = std::chrono::seconds(join.ping_interval());
  if (join.ping_timeout() > 0) ping_timeout_ = std::chrono::seconds(join.ping_timeout());
  quintell::log::info(target, "joined room {} as {} (server {}, protocol {})", join.room().name(),
                      join.participant().identity(), join.server_info().version(), join.server_info().protocol());

  if (!join.subscriber_primary()) {
    fail_connect("the access token does not allow receiving the room's video");
    return;
  }
  for (const auto& p : join.other_participants()) add_participant(p);

  webrtc::PeerConnectionInterface::RTCConfiguration config;
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  config.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_CONTINUALLY;
  for (const auto& server : join.ice_servers()) {
    webrtc::PeerConnectionInterface::IceServer ice;
    ice.urls.assign(server.urls().begin(), server.urls().end());
    ice.username = server.username();
    ice.password = server.credential();
    config.servers.push_back(std::move(ice));
  }
  if (join.client_configuration().force_relay() == livekit::ENABLED)
    config.type = webrtc::PeerConnectionInterface::kRelay;

  observer_ = std::make_unique<PeerObserver>(inputs_tx_);
  auto pc = factory_->get().CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(observer_.get()));
  if (!pc.ok()) {
    fail_connect(fmt::format("could not set up the media connection: {}", pc.error().message()));
    return;
  }
  pc_ = pc.MoveValue();
}

Task<void> Session::on_offer(const livekit::SessionDescription& offer) {
  if (!pc_) co_return;
  for (const auto& [mid, track] : offer.mid_to_track_id()) mid_to_track_[mid] = track;
  webrtc::SdpParseError parse_error;
  auto desc = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, offer.sdp(), &parse_error);
  if (!desc) {
    quintell::log::warn(target, "ignored an offer that could not be read: {}", parse_error.description);
    co_return;
  }
  auto applied = co_await set_remote_description(*pc_, std::move(desc));
  if (!applied) {
    quintell::log::warn(target, "could not apply the server's offer: {}", applied.error().text());
    co_return;
  }
  if (!remote_ready_) {
    remote_ready_ = true;
    for (auto& candidate : early_candidates_) pc_->AddIceCandidate(std::move(candidate), [](webrtc::RTCError) {});
    early_candidates_.clear();
  }
  auto answer = co_await create_answer(*pc_);
  if (!answer) {
    quintell::log::warn(target, "could not answer the server's offer: {}", answer.error().text());
    co_return;
  }
  std::string sdp;
  (*answer)->ToString(&sdp);
  auto set = co_await set_local_description(*pc_, std::move(*answer));
  if (!set) {
    quintell::log::warn(target, "could not apply our answer: {}", set.error().text());
    co_return;
  }
  livekit::SignalRequest request;
  auto* out = request.mutable_answer();
  out->set_type("answer");
  out->set_sdp(std::move(sdp));
  out->set_id(offer.id());
  co_await send(std::move(request));
  quintell::log::debug(target, "answered offer {}", offer.id());
}

void Session::on_trickle(const livekit::TrickleRequest& trickle) {
  if (trickle.target() != livekit::SUBSCRIBER || !pc_) return;
  auto init = nlohmann::json::parse(trickle.candidateinit(), nullptr, false);
  if (!init.is_object() || !init.contains("candidate") || !init["candidate"].is_string()) {
    quintell::log::debug(target, "ignored a malformed candidate");
    return;
  }
  auto line = init["candidate"].get<std::string>();
  if (line.empty()) return;  // end of candidates
  std::string mid = init.contains("sdpMid") && init["sdpMid"].is_string() ? init["sdpMid"].get<std::string>() : "";
  int index = init.contains("sdpMLineIndex") && init["sdpMLineIndex"].is_number_integer()
                  ? init["sdpMLineIndex"].get<int>()
                  : 0;
  webrtc::SdpParseError parse_error;
  std::unique_ptr<webrtc::IceCandidateInterface> candidate(webrtc::CreateIceCandidate(mid, index, line, &parse_error));
  if (!candidate) {
    quintell::log::debug(target, "ignored a candidate that could not be read: {}", parse_error.description);
    return;
  }
  // Candidates may come before the offer they belong to has been applied.
  if (!remote_ready_)
    early_candidates_.push_back(std::move(candidate));
  else
    pc_->AddIceCandidate(std::move(candidate), [](webrtc::RTCError) {});
}

void Session::on_leave(const livekit::LeaveRequest& leave) {
  auto reason = to_reason(leave.reason());
  if (!connected()) {
    fail_connect(fmt::format("the server ended the session ({})", vcam::disconnect_reason_name(reason)));
    return;
  }
  quintell::log::warn(target, "the server ended the session: {}", vcam::disconnect_reason_name(reason));
  // Answered with a leave of our own, as the server then expects no resume.
  leave_reason_ = leave.reason();
  send_leave_ = true;
  lose(reason);
}

Task<void> Session::on_tick() {
  auto now = Clock::now();
  if (!connected() && now >= connect_deadline_) {
    fail_connect(joined_ ? fmt::format("the media connection to {} did not come up within {}", url_.host_header,
                                       seconds_text(limits_.connect))
                         : fmt::format("the server {} did not let us join within {}", url_.host_header,
                                       seconds_text(limits_.connect)));
    co_return;
  }
  std::erase_if(parked_, [&](const ParkedTrack& parked) {
    if (parked.until > now) return false;
    quintell::log::warn(target, "dropped a track that no participant announced");
    return true;
  });
  if (!joined_) co_return;
  if (now - last_received_ > ping_timeout_) {
    if (!connected()) {
      fail_connect(fmt::format("the server {} stopped answering", url_.host_header));
    } else {
      quintell::log::warn(target, "the server has not answered for {} s", ping_timeout_.count());
      lose(vcam::DisconnectReason::SignalClose);
    }
    co_return;
  }
  if (now >= next_ping_) co_await send_ping();
}

Task<void> Session::send_ping() {
  next_ping_ = Clock::now() + ping_interval_;
  livekit::SignalRequest ping;
  ping.mutable_ping_req()->set_timestamp(unix_ms());
  ping.mutable_ping_req()->set_rtt(rtt_ms_);
  co_await send(std::move(ping));
}

void Session::on_peer_state(webrtc::PeerConnectionInterface::PeerConnectionState state) {
  using S = webrtc::PeerConnectionInterface::PeerConnectionState;
  if (state == S::kConnected && !media_up_) {
    media_up_ = true;
    if (joined_outcome_ && joined_) {
      joined_outcome_->send(quintell::Result<void>{});
      joined_outcome_.reset();
      entered_ = true;
      quintell::log::info(target, "media connection up");
    }
  } else if (state == S::kFailed) {
    if (!connected()) {
      fail_connect(fmt::format("the media connection to {} failed", url_.host_header));
    } else {
      quintell::log::warn(target, "media connection failed");
      send_leave_ = true;
      leave_reason_ = livekit::CONNECTION_TIMEOUT;
      lose(vcam::DisconnectReason::ConnectionTimeout);
    }
  }
}

void Session::emit(vcam::RoomEvent event) {
  if (events_tx_) events_tx_->send(std::move(event));
}

void Session::other(std::string kind) { emit(vcam::OtherRoomEvent{std::move(kind)}); }

void Session::fail_connect(std::string text) {
  if (joined_outcome_) {
    quintell::log::info(target, "could not join: {}", text);
    joined_outcome_->send(quintell::fail(std::move(text)));
    joined_outcome_.reset();
  }
  send_leave_ = joined_;
  leave_reason_ = livekit::CLIENT_INITIATED;
  done_ = true;
}

void Session::lose(vcam::DisconnectReason reason) {
  if (done_) return;
  emit(vcam::Disconnected{reason});
  done_ = true;
}

Task<void> Session::send(livekit::SignalRequest request) {
  if (!socket_) co_return;
  auto sent = co_await socket_->send(request);
  // A failed write shows up as a lost connection on the reading side as well.
  if (!sent) quintell::log::debug(target, "could not send: {}", sent.error().text());
}

void Session::teardown() {
  if (torn_down_) return;
  torn_down_ = true;
  if (ticker_) ticker_->cancel();
  if (socket_) socket_->abandon();
  parked_.clear();
  subscriptions_.clear();
  early_candidates_.clear();
  if (pc_) {
    pc_->Close();
    pc_ = nullptr;
  }
  if (joined_outcome_) {
    joined_outcome_->send(quintell::fail("the connection ended before the room was joined"));
    joined_outcome_.reset();
  }
  // Letting go of the sender ends the room's event stream.
  events_tx_.reset();
}

}  // namespace room_client
