/*
 * Runs one connection to a LiveKit room as a single coroutine that consumes a queue of
 * SessionInput. The inputs are signal messages and losses from the reader task, ticks,
 * peer-connection callbacks from the PeerObserver, reopened sockets and close requests. run looks
 * up the host and opens the signal socket, then hands each input to handle until done_ is set. The
 * join answer creates the peer connection, offers are answered through the sdp_steps functions,
 * and the first connected media state sends the join verdict to the connector. A failure before
 * entry goes through fail_connect, and one after entry through lose or start_reconnect; teardown,
 * from the destructor or run's guard, closes everything once and ends the event stream.
 */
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
#include <atomic>

#include "access_token.h"
#include "address_lookup.h"
#include "data_channels.h"
#include "quintell/log.h"
#include "sdp_steps.h"
#include "server_text.h"
#include "signal_socket.h"

namespace room_client {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using quintell::Task;

namespace {

constexpr std::string_view target = "livekit";
// A Tick every 250 ms drives all the timed checks in on_tick, so ping time-outs, the reconnect
// deadline and parked-track expiry are noticed up to that much late.
constexpr auto tick_period = std::chrono::milliseconds(250);

// The first ICE user fragment an SDP names, or nothing.
std::string ice_ufrag(std::string_view sdp) {
  constexpr std::string_view key = "a=ice-ufrag:";
  const auto at = sdp.find(key);
  if (at == std::string_view::npos) return {};
  const auto begin = at + key.size();
  // Takes the text after the key up to the line end; with no line end, the npos-based count makes
  // substr take the rest. For a=ice-ufrag:Xy1 followed by CRLF the result is Xy1.
  return std::string(sdp.substr(begin, sdp.find_first_of("\r\n", begin) - begin));
}

// Wall-clock milliseconds, because ping timestamps are compared with the value the server echoes
// back; elapsed times elsewhere use the steady clock.
std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each message carries the generation of the socket it came from, so after the socket is replaced,
// handle drops whatever the old reader still delivers. A receive error sends one SignalLost and
// ends the reader; a closed input queue ends it too.
Task<void> read_signals(std::shared_ptr<SignalSocket> socket, std::uint64_t generation,
                        quintell::QueueSender<SessionInput> inputs) {
  for (;;) {
    auto message = co_await socket->receive();
    if (!message) {
      inputs.send(input::SignalLost{message.error().text(), generation});
      co_return;
    }
    if (!inputs.send(input::Signal{std::move(*message), generation})) co_return;
  }
}

// Ends when teardown cancels the shared timer, in which case the wait reports an error, or when
// the input queue is closed.
Task<void> tick(std::shared_ptr<asio::steady_timer> timer, quintell::QueueSender<SessionInput> inputs) {
  for (;;) {
    timer->expires_after(tick_period);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !inputs.send(input::Tick{})) co_return;
  }
}

}  // namespace

// Codes 0 to 16 keep their number in the vcam enum; any other code, such as 17 or -1, becomes
// UnknownReason.
vcam::DisconnectReason to_reason(livekit::DisconnectReason reason) {
  auto code = static_cast<int>(reason);
  if (code < 0 || code > 16) return vcam::DisconnectReason::UnknownReason;
  return static_cast<vcam::DisconnectReason>(code);
}

// Replaces the whole server list with the join answer's; only a forced relay changes the ICE
// transport type, which is otherwise left as the caller set it.
void apply_ice_settings(webrtc::PeerConnectionInterface::RTCConfiguration& config,
                        const google::protobuf::RepeatedPtrField<livekit::ICEServer>& servers,
                        const livekit::ClientConfiguration& client) {
  config.servers.clear();
  for (const auto& server : servers) {
    webrtc::PeerConnectionInterface::IceServer ice;
    ice.urls.assign(server.urls().begin(), server.urls().end());
    ice.username = server.username();
    ice.password = server.credential();
    config.servers.push_back(std::move(ice));
  }
  if (client.force_relay() == livekit::ENABLED) config.type = webrtc::PeerConnectionInterface::kRelay;
}

// Runs on libwebrtc's signalling thread: it only queues what happened for the session task.
// Once retired (its connection closed for a rejoin) it reports nothing more.
class Session::PeerObserver final : public webrtc::PeerConnectionObserver {
 public:
  explicit PeerObserver(quintell::QueueSender<SessionInput> inputs) : inputs_(std::move(inputs)) {}

  // Called from the session task while callbacks run on the signalling thread, hence the atomic
  // flag.
  void retire() { retired_ = true; }

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  // Channels are kept whether or not the observer is retired.
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override {
    channels_.add(std::move(channel));
  }
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    if (retired_) return;
    std::string line;
    // A candidate that cannot be written out, or that writes out as empty, is not sent.
    if (!candidate->ToString(&line) || line.empty()) return;
    // ordered_json keeps the keys in this order in the dumped text that the trickle request
    // carries.
    nlohmann::ordered_json init = {{"candidate", line},
                                   {"sdpMid", candidate->sdp_mid()},
                                   {"sdpMLineIndex", candidate->sdp_mline_index()}};
    inputs_.send(input::LocalCandidate{init.dump()});
  }
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override {
    if (!retired_) inputs_.send(input::PeerState{state});
  }
  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override {
    if (!retired_) inputs_.send(input::TrackAdded{std::move(transceiver)});
  }
  void OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override {
    if (!retired_) inputs_.send(input::TrackRemoved{std::move(receiver)});
  }

 private:
  quintell::QueueSender<SessionInput> inputs_;
  std::atomic<bool> retired_ = false;
  DrainedChannels channels_;
};

// page_token_ keeps the token the session started with, while token_ may later be replaced by a
// refreshed one; clean() strips both from server text. The queues exist from construction, so
// request_close and take_events work before run starts.
Session::Session(std::shared_ptr<PeerFactory> factory, SignalUrl url, std::string token, SessionLimits limits)
    : factory_(std::move(factory)),
      url_(std::move(url)),
      token_(std::move(token)),
      page_token_(token_),
      limits_(std::move(limits)) {
  auto [tx, rx] = quintell::make_queue<SessionInput>();
  inputs_tx_ = std::move(tx);
  inputs_.emplace(std::move(rx));
  auto [etx, erx] = quintell::make_queue<vcam::RoomEvent>();
  events_tx_.emplace(std::move(etx));
  events_.emplace(std::move(erx));
}

Session::~Session() { teardown(); }

// Call once only: the optional is empty afterwards.
vcam::RoomEvents Session::take_events() {
  auto out = std::move(*events_);
  events_.reset();
  return out;
}

// Only queues a Close; the run loop acts on it when it reads it.
void Session::request_close() { inputs_tx_.send(input::Close{}); }

// Guarded because on_join writes the name on the session task while LiveKitRoom::name may read it
// from another thread.
std::string Session::room_name() const {
  std::lock_guard lock(name_mutex_);
  return room_name_;
}

// Called by the connector after its own timer has fired, and reads the atomic phase that the run
// task advances. For example, a socket that opened but got no join answer yet gives the text about
// not being let in.
std::string Session::connect_timeout_text() const {
  auto within = seconds_text(limits_.connect);
  switch (phase_.load()) {
    case ConnectPhase::looking_up:
      return fmt::format("could not look up the server {} within {}", url_.host, within);
    case ConnectPhase::connecting:
      return fmt::format("the server {} did not answer within {}", url_.host_header, within);
    case ConnectPhase::joining:
      return fmt::format("the server {} did not let us join within {}", url_.host_header, within);
    case ConnectPhase::media:
      break;
  }
  return fmt::format("the media connection to {} did not come up within {}", url_.host_header, within);
}

Task<void> Session::run(quintell::QueueSender<quintell::Result<void>> joined) {
  // The task holds its own reference, so the session lives as long as the run task, even after the
  // connector and the room let go.
  auto self = shared_from_this();
  // Carries at most one verdict to the connector: success from on_peer_state, or failure from
  // fail_connect or teardown; each of these resets the optional after sending.
  joined_outcome_.emplace(std::move(joined));
  // Whatever ends the task, an abort included, the connection and the event stream end too.
  struct Teardown {
    Session* session;
    ~Teardown() { session->teardown(); }
  } teardown_guard{this};

  quintell::log::info(target, "connecting to {}", url_.host_header);
  // The connector holds the bound as a timer of its own; these steps share its deadline so that
  // each can fail with its own cause first.
  auto deadline = Clock::now() + limits_.connect;
  // The lookup gets the whole connect bound for itself; the socket open below is held to the
  // shared deadline.
  auto endpoints = co_await look_up_address(url_.host, url_.port, limits_.name_servers, limits_.connect);
  if (!endpoints) {
    fail_connect(endpoints.error().text());
    co_return;
  }
  phase_ = ConnectPhase::connecting;
  auto opened = co_await SignalSocket::open(url_, std::move(*endpoints), token_, deadline, limits_.connect);
  if (!opened) {
    fail_connect(opened.error().text());
    co_return;
  }
  phase_ = ConnectPhase::joining;
  socket_ = std::move(*opened);
  // Starts the silence count that on_tick compares with ping_timeout_.
  last_received_ = Clock::now();

  auto ex = co_await asio::this_coro::executor;
  // Kept for start_reading, which spawns later readers on the same executor; the timer is shared
  // so that teardown can cancel the ticker.
  executor_ = ex;
  ticker_ = std::make_shared<asio::steady_timer>(ex);
  start_reading();
  asio::co_spawn(ex, tick(ticker_, inputs_tx_), asio::detached);

  // Inputs are handled one at a time, each to completion, before the next is read; the loop ends
  // once a handler sets done_ or the queue closes.
  while (!done_) {
    auto next = co_await inputs_->next();
    if (!next) break;
    co_await handle(std::move(*next));
  }

  // The media connection closes first: the server answers a leave, or a closed socket, by
  // closing its side, and its abort must find no connection open here.
  close_peer();
  // A leave is sent only when a handler set the flag: our own close of a joined session, a failed
  // connect after the join, a refusal, or a server leave that expects no resume.
  if (send_leave_) {
    livekit::SignalRequest leave;
    leave.mutable_leave()->set_reason(leave_reason_);
    leave.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
    co_await send(std::move(leave));
  }
  if (socket_) co_await socket_->close();
  if (entered_) quintell::log::info(target, "left room {}", room_name());
}

// Captures the current generation_ and socket_, so this reader's inputs stop counting once the
// generation changes.
void Session::start_reading() {
  asio::co_spawn(*executor_, read_signals(socket_, generation_, inputs_tx_), asio::detached);
}

Task<void> Session::handle(SessionInput in) {
  if (auto* m = std::get_if<input::Signal>(&in)) {
    if (m->generation != generation_) co_return;
    last_received_ = Clock::now();
    co_await on_signal(m->message);
  } else if (auto* lost = std::get_if<input::SignalLost>(&in)) {
    if (lost->generation != generation_) co_return;
    // Before the session is connected, a lost signal is a failed connect; afterwards it starts a
    // reconnect.
    if (!connected()) {
      // Each failure keeps its cause; only a plain close says no more than that.
      fail_connect(!joined_ && lost->why == signal_closed_text
                       ? "the server closed the connection before the room was joined"
                       : lost->why);
    } else {
      start_reconnect(false, vcam::DisconnectReason::SignalClose, lost->why);
    }
  } else if (auto* reopened = std::get_if<input::Reopened>(&in)) {
    on_reopened(*reopened);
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
      // A leave is sent only if the server had let us join.
      send_leave_ = joined_;
      leave_reason_ = livekit::CLIENT_INITIATED;
      done_ = true;
    }
  }
  // Runs after every input, so track sids queued by any handler are disabled as soon as a socket
  // is there and no reconnect is in progress.
  co_await disable_audio();
}

// Moves all pending sids into a single request and clears the list, so each sid is sent once;
// while reconnecting, or without a socket, they wait for a later input.
Task<void> Session::disable_audio() {
  if (audio_to_disable_.empty() || !socket_ || reconnect_) co_return;
  livekit::SignalRequest request;
  auto* settings = request.mutable_track_setting();
  for (auto& sid : audio_to_disable_) settings->add_track_sids(std::move(sid));
  settings->set_disabled(true);
  audio_to_disable_.clear();
  co_await send(std::move(request));
}

Task<void> Session::on_signal(livekit::SignalResponse& message) {
  using M = livekit::SignalResponse;
  // Until the reconnect is answered, every message goes to on_reconnect_answer instead of the
  // usual handlers.
  if (reconnect_ && !reconnect_->answered) {
    co_await on_reconnect_answer(message);
    co_return;
  }
  if (!joined_ && message.message_case() != M::kJoin) {
    // Anything before the join answer belongs to no session of ours, except a refusal.
    if (message.message_case() == M::kLeave)
      fail_connect(fmt::format("the server turned the participant away ({})",
                               vcam::disconnect_reason_name(to_reason(message.leave().reason()))));
    co_return;
  }
  switch (message.message_case()) {
    case M::kJoin:
      // A repeated join answer is not applied again, but it still triggers a ping.
      if (!joined_) on_join(message.join());
      // The first ping also sets next_ping_, which starts the ping cycle that on_tick keeps going.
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
      // Based on wall-clock time, so clamped at zero: a ping stamped 1000 and answered at 1040
      // gives 40 ms, and a clock step back gives 0 rather than a negative figure.
      rtt_ms_ = std::max<std::int64_t>(0, unix_ms() - message.pong_resp().last_ping_timestamp());
      break;
    case M::kRefreshToken:
      // The token a later resume or rejoin presents, if a header can carry it as it is.
      if (auto problem = access_token_problem(message.refresh_token()))
        quintell::log::warn(target, "kept the access token: the server's new one {}", *problem);
      else if (!message.refresh_token().empty())
        token_ = message.refresh_token();
      break;
    case M::kSubscriptionResponse:
      on_subscription_response(message.subscription_response());
      break;
    case M::kSubscriptionPermissionUpdate:
      on_permission_update(message.subscription_permission_update());
      break;
    case M::kStreamStateUpdate:
      on_stream_state(message.stream_state_update());
      break;
    default:
      // room_update, and kinds newer than this client.
      break;
  }
}

void Session::on_join(const livekit::JoinResponse& join) {
  joined_ = true;
  {
    std::lock_guard lock(name_mutex_);
    room_name_ = clean(join.room().name());
  }
  own_sid_ = join.participant().sid();
  resume_disabled_ = join.client_configuration().resume_connection() == livekit::DISABLED;
  // Bounded, so that a server's figure cannot switch the time-out off or overflow the clock.
  auto seconds = [](std::int32_t value, std::chrono::seconds fallback) {
    // Zero or negative values keep the current setting, and large values stop at one hour: 7200
    // gives 3600 s.
    return value > 0 ? std::chrono::seconds(std::min(value, 3600)) : fallback;
  };
  ping_interval_ = seconds(join.ping_interval(), ping_interval_);
  ping_timeout_ = seconds(join.ping_timeout(), ping_timeout_);
  quintell::log::info(target, "joined room {} as {} (server {}, protocol {})", room_name(),
                      clean(join.participant().identity()), clean(join.server_info().version()),
                      join.server_info().protocol());

  if (!join.subscriber_primary()) {
    fail_connect("the access token does not allow receiving the room's video");
    return;
  }
  // When within_caps says no, on_join stops before any peer connection is made.
  if (!within_caps(join.other_participants())) return;
  for (const auto& p : join.other_participants()) add_participant(p);

  webrtc::PeerConnectionInterface::RTCConfiguration config;
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  config.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_CONTINUALLY;
  // The frame pump keeps its own pace: frames reach it as they are decoded, not through
  // libwebrtc's render queue, which delays them and drops those whose render time goes back.
  config.set_prerenderer_smoothing(false);
  apply_ice_settings(config, join.ice_servers(), join.client_configuration());

  // One observer per peer connection, kept in observers_ for as long as the session lives, so
  // close_peer can retire every one, older ones included.
  observers_.push_back(std::make_unique<PeerObserver>(inputs_tx_));
  auto pc = factory_->get().CreatePeerConnectionOrError(config,
                                                        webrtc::PeerConnectionDependencies(observers_.back().get()));
  if (!pc.ok()) {
    fail_connect(fmt::format("could not set up the media connection: {}", pc.error().message()));
    return;
  }
  pc_ = pc.MoveValue();
  // From here the connect time-out text names the media connection.
  phase_ = ConnectPhase::media;
}

Task<void> Session::on_offer(const livekit::SessionDescription& offer) {
  if (!pc_) co_return;
  // Applying an offer costs libwebrtc far more than linear time in its sections: counted
  // before anything reads it.
  const auto& offered = offer.sdp();
  // Counts lines that start with m=: one at the very start, plus each one after a newline. An SDP
  // of an m=audio line followed by an m=video line counts 2.
  std::size_t sections = offered.starts_with("m=") ? 1 : 0;
  for (auto at = offered.find("\nm="); at != std::string::npos; at = offered.find("\nm=", at + 1)) ++sections;
  // The mid-to-track map is bounded by the same cap.
  if (sections > max_media_sections || offer.mid_to_track_id_size() > static_cast<int>(max_media_sections)) {
    refuse(fmt::format("the server offered more than {} media sections", max_media_sections));
    co_return;
  }
  // Entries for a mid already seen are overwritten.
  for (const auto& [mid, track] : offer.mid_to_track_id()) mid_to_track_[mid] = track;
  webrtc::SdpParseError parse_error;
  auto desc = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, offered, &parse_error);
  if (!desc) {
    quintell::log::warn(target, "ignored an offer that could not be read: {}", clean(parse_error.description));
    co_return;
  }
  // The restart's sockets are told from those it replaces, which are closed once media has
  // moved on.
  if (auto ufrag = ice_ufrag(offered); ufrag != remote_ice_ufrag_) {
    if (!remote_ice_ufrag_.empty()) factory_->ice_restarted();
    remote_ice_ufrag_ = std::move(ufrag);
  }
  auto applied = co_await set_remote_description(*pc_, std::move(desc));
  if (!applied) {
    quintell::log::warn(target, "could not apply the server's offer: {}", clean(applied.error().text()));
    co_return;
  }
  // The first remote description that applies releases the candidates held back by on_trickle;
  // their results are ignored.
  if (!remote_ready_) {
    remote_ready_ = true;
    for (auto& candidate : early_candidates_) pc_->AddIceCandidate(std::move(candidate), [](webrtc::RTCError) {});
    early_candidates_.clear();
  }
  auto answer = co_await create_answer(*pc_);
  if (!answer) {
    quintell::log::warn(target, "could not answer the server's offer: {}", clean(answer.error().text()));
    co_return;
  }
  // Written out now, because the answer object itself moves into set_local_description.
  std::string sdp;
  (*answer)->ToString(&sdp);
  auto set = co_await set_local_description(*pc_, std::move(*answer));
  if (!set) {
    quintell::log::warn(target, "could not apply our answer: {}", clean(set.error().text()));
    co_return;
  }
  livekit::SignalRequest request;
  auto* out = request.mutable_answer();
  out->set_type("answer");
  out->set_sdp(std::move(sdp));
  // The id ties the answer to the offer it answers.
  out->set_id(offer.id());
  last_answer_ = *out;
  co_await send(std::move(request));
  quintell::log::debug(target, "answered offer {}", offer.id());
}

void Session::on_trickle(const livekit::TrickleRequest& trickle) {
  // Only candidates for the subscriber connection apply, and only once a peer connection exists.
  if (trickle.target() != livekit::SUBSCRIBER || !pc_) return;
  // Parses without exceptions; a parse failure yields a discarded value, which fails the is_object
  // check below.
  auto init = nlohmann::json::parse(trickle.candidateinit(), nullptr, false);
  if (!init.is_object() || !init.contains("candidate") || !init["candidate"].is_string()) {
    quintell::log::debug(target, "ignored a malformed candidate");
    return;
  }
  auto line = init["candidate"].get<std::string>();
  if (line.empty()) return;  // end of candidates
  // A missing or mistyped mid or index falls back to an empty mid and index 0.
  std::string mid = init.contains("sdpMid") && init["sdpMid"].is_string() ? init["sdpMid"].get<std::string>() : "";
  int index = init.contains("sdpMLineIndex") && init["sdpMLineIndex"].is_number_integer()
                  ? init["sdpMLineIndex"].get<int>()
                  : 0;
  webrtc::SdpParseError parse_error;
  std::unique_ptr<webrtc::IceCandidateInterface> candidate(webrtc::CreateIceCandidate(mid, index, line, &parse_error));
  if (!candidate) {
    quintell::log::debug(target, "ignored a candidate that could not be read: {}", clean(parse_error.description));
    return;
  }
  // Candidates may come before the offer they belong to has been applied.
  // Candidates past the cap are dropped: connectivity needs only a few of them.
  if (!remote_ready_) {
    if (early_candidates_.size() < max_early_candidates) early_candidates_.push_back(std::move(candidate));
  } else
    pc_->AddIceCandidate(std::move(candidate), [](webrtc::RTCError) {});
}

void Session::on_leave(const livekit::LeaveRequest& leave) {
  auto reason = to_reason(leave.reason());
  // Before the session is connected, any server leave fails the connect, whatever its action.
  if (!connected()) {
    fail_connect(fmt::format("the server ended the session ({})", vcam::disconnect_reason_name(reason)));
    return;
  }
  if (leave.action() == livekit::LeaveRequest::RESUME || leave.action() == livekit::LeaveRequest::RECONNECT) {
    // RESUME passes false and RECONNECT passes true as start_reconnect's first argument.
    start_reconnect(leave.action() == livekit::LeaveRequest::RECONNECT, reason,
                    fmt::format("the server asked to {} ({})",
                                leave.action() == livekit::LeaveRequest::RESUME ? "resume" : "reconnect",
                                vcam::disconnect_reason_name(reason)));
    return;
  }
  quintell::log::warn(target, "the server ended the session: {}", vcam::disconnect_reason_name(reason));
  // Answered with a leave of our own, as the server then expects no resume.
  leave_reason_ = leave.reason();
  send_leave_ = true;
  lose(reason);
}

// Each tick expires parked tracks, ends a held reconnect series and checks the reconnect deadline;
// then, only when joined and not reconnecting, it checks the ping time-out and sends the next
// ping.
Task<void> Session::on_tick() {
  auto now = Clock::now();
  std::erase_if(parked_, [&](const ParkedTrack& parked) {
    if (parked.until > now) return false;
    quintell::log::warn(target, "dropped a track that no participant announced");
    return true;
  });
  end_series_once_held();
  if (reconnect_) {
    if (now >= reconnect_->deadline)
      attempt_failed(reconnect_->answered ? vcam::DisconnectReason::ConnectionTimeout
                                          : vcam::DisconnectReason::SignalClose,
                     fmt::format("no answer within {}", seconds_text(limits_.connect)));
    co_return;
  }
  if (!joined_) co_return;
  // Silence longer than ping_timeout_ since the last signal message counts as a lost signal.
  if (now - last_received_ > ping_timeout_) {
    if (!connected())
      fail_connect(fmt::format("the server {} stopped answering", url_.host_header));
    else
      start_reconnect(false, vcam::DisconnectReason::SignalClose,
                      fmt::format("the server has not answered for {} s", ping_timeout_.count()));
    co_return;
  }
  if (now >= next_ping_) co_await send_ping();
}

Task<void> Session::send_ping() {
  // The next ping is scheduled before this one is sent, so the interval counts from the start of
  // the send.
  next_ping_ = Clock::now() + ping_interval_;
  livekit::SignalRequest ping;
  ping.mutable_ping_req()->set_timestamp(unix_ms());
  ping.mutable_ping_req()->set_rtt(rtt_ms_);
  co_await send(std::move(ping));
}

void Session::on_peer_state(webrtc::PeerConnectionInterface::PeerConnectionState state) {
  using S = webrtc::PeerConnectionInterface::PeerConnectionState;
  // States reported after close_peer has cleared pc_ are ignored.
  if (!pc_) return;
  pc_state_ = state;
  // The first connected state is what the connector waits for: it sends the join verdict once,
  // marks the session entered and logs.
  if (state == S::kConnected && !media_up_) {
    media_up_ = true;
    // joined_outcome_ is gone after a failure or an earlier verdict, and then nothing is sent.
    if (joined_outcome_ && joined_) {
      joined_outcome_->send(quintell::Result<void>{});
      joined_outcome_.reset();
      entered_ = true;
      quintell::log::info(target, "media connection up");
    }
  }
  if (state == S::kConnected) {
    check_reconnected();
  } else if (state == S::kFailed) {
    // A failure before entry fails the connect. Afterwards it starts a reconnect, or fails the
    // current attempt if a reconnect is running and the server has answered it.
    if (!connected())
      fail_connect(fmt::format("the media connection to {} failed", url_.host_header));
    else if (!reconnect_)
      start_reconnect(false, vcam::DisconnectReason::ConnectionTimeout, "the media connection failed");
    else if (reconnect_->answered)
      attempt_failed(vcam::DisconnectReason::ConnectionTimeout, "the media connection failed");
    // Before the server has answered, the resume's restart of the media connection is still to come.
  }
}

void Session::emit(vcam::RoomEvent event) {
  // Once teardown has released the sender, events are dropped.
  if (events_tx_) events_tx_->send(std::move(event));
}

void Session::other(std::string kind) { emit(vcam::OtherRoomEvent{std::move(kind)}); }

// Both the starting token and the latest one are removed from any server text that is logged or
// reported.
std::string Session::clean(std::string_view text) const { return server_text(text, {page_token_, token_}); }

void Session::fail_connect(std::string text) {
  // Once the session has entered, a failed connect is a lost room rather than a join verdict.
  if (entered_) {
    // A rejoin that the server let in but that cannot go on.
    quintell::log::warn(target, "could not rejoin: {}", text);
    lose(vcam::DisconnectReason::JoinFailure);
    return;
  }
  if (joined_outcome_) {
    quintell::log::info(target, "could not join: {}", text);
    joined_outcome_->send(quintell::fail(std::move(text)));
    joined_outcome_.reset();
  }
  // Ends the run loop; a leave goes out only if the server had joined us.
  send_leave_ = joined_;
  leave_reason_ = livekit::CLIENT_INITIATED;
  done_ = true;
}

void Session::refuse(std::string text) {
  if (!connected()) {
    fail_connect(std::move(text));
    return;
  }
  quintell::log::warn(target, "leaving the room: {}", text);
  send_leave_ = true;
  leave_reason_ = livekit::CLIENT_INITIATED;
  // The room ends because this client left it, as the server is told too; the line above says why.
  lose(vcam::DisconnectReason::ClientInitiated);
}

void Session::lose(vcam::DisconnectReason reason) {
  // Only the first loss emits Disconnected; a loss after our own close finds done_ already set and
  // emits nothing.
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

void Session::close_peer() {
  // Observers are retired first, so callbacks fired while Close runs queue nothing.
  for (auto& observer : observers_) observer->retire();
  if (pc_) {
    pc_->Close();
    pc_ = nullptr;
  }
}

void Session::teardown() {
  // Runs once, from the run task's guard or from the destructor, whichever comes first.
  if (torn_down_) return;
  torn_down_ = true;
  if (ticker_) ticker_->cancel();
  if (reconnect_) reconnect_->opening.abort();
  if (socket_) socket_->abandon();
  parked_.clear();
  subscriptions_.clear();
  early_candidates_.clear();
  close_peer();
  // A verdict still owed goes out as a failure, so the connector's wait ends even when the task is
  // aborted.
  if (joined_outcome_) {
    joined_outcome_->send(quintell::fail("the connection ended before the room was joined"));
    joined_outcome_.reset();
  }
  // Letting go of the sender ends the room's event stream.
  events_tx_.reset();
}

}  // namespace room_client
