#pragma once
// One joined room: the signalling socket, the subscriber peer connection and the room's state,
// run as one task that reads its inputs in order and is the only one to touch that state.
#include <api/peer_connection_interface.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "livekit_signal.pb.h"
#include "peer_factory.h"
#include "reconnect_series.h"
#include "quintell/queue.h"
#include "quintell/runtime.h"
#include "signal_url.h"
#include "vcam/room.h"

namespace room_client {

class SignalSocket;

// The wire's disconnect reason in the core's words; codes outside 0..16 read as UnknownReason.
vcam::DisconnectReason to_reason(livekit::DisconnectReason reason);

// The server's ICE servers and relay setting, from a join or a resume's answer.
void apply_ice_settings(webrtc::PeerConnectionInterface::RTCConfiguration& config,
                        const google::protobuf::RepeatedPtrField<livekit::ICEServer>& servers,
                        const livekit::ClientConfiguration& client);

struct SessionLimits {
  std::chrono::milliseconds connect;
  std::string name_servers;  // see LiveKitOptions
  ReconnectPolicy reconnect;
};

// What a server may announce. Far above any room a camera joins, and low enough that handling
// it stays quick: past a cap the connect fails, or a joined room ends, with the cap in the text.
inline constexpr std::size_t max_participants = 10'000;
inline constexpr std::size_t max_tracks = 20'000;  // in the whole room
inline constexpr std::size_t max_media_sections = 256;  // in one offer
// Candidates that come before the offer they belong to; later ones are dropped.
inline constexpr std::size_t max_early_candidates = 256;

// Where a connect is, so that a time-out can say what did not come.
enum class ConnectPhase { looking_up, connecting, joining, media };

// What the session task reads, from the socket, from libwebrtc's threads, from its clock and
// from the room handle.
namespace input {
// Signals carry the generation of the socket they came from: a socket given up for a
// reconnect may still report on its way out.
struct Signal {
  livekit::SignalResponse message;
  std::uint64_t generation = 0;
};
struct SignalLost {
  std::string why;
  std::uint64_t generation = 0;
};
struct Reopened {
  quintell::Result<std::shared_ptr<SignalSocket>> socket;
  std::uint64_t generation = 0;
};
struct LocalCandidate {
  std::string init;  // JSON of an RTCIceCandidateInit
};
struct TrackAdded {
  rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver;
};
struct TrackRemoved {
  rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver;
};
struct PeerState {
  webrtc::PeerConnectionInterface::PeerConnectionState state;
};
struct Tick {};
struct Close {};
}  // namespace input
using SessionInput = std::variant<input::Signal, input::SignalLost, input::LocalCandidate, input::TrackAdded,
                                  input::TrackRemoved, input::PeerState, input::Tick, input::Close, input::Reopened>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<PeerFactory> factory, SignalUrl url, std::string token, SessionLimits limits);
  ~Session();

  // Runs until the room is left or lost. `joined` receives one value: success once the join
  // answer is in and the media connection is up, or the reason the connect failed.
  quintell::Task<void> run(quintell::QueueSender<quintell::Result<void>> joined);
  vcam::RoomEvents take_events();
  void request_close();
  std::string room_name() const;
  // Why a connect that ran out of time failed, as of the phase it reached.
  std::string connect_timeout_text() const;

 private:
  struct Participant {
    std::shared_ptr<vcam::RemoteParticipant> info;
    std::uint32_t version = 0;
    std::map<std::string, std::shared_ptr<vcam::TrackPublication>> tracks;
  };
  struct Subscription {
    rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver;
    std::shared_ptr<vcam::RemoteTrack> track;
    std::shared_ptr<vcam::TrackPublication> publication;
    std::shared_ptr<vcam::RemoteParticipant> participant;
  };
  struct ParkedTrack {
    rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver;
    std::chrono::steady_clock::time_point until;
  };
  class PeerObserver;
  // A lost connection being taken up again (session_reconnect.cpp).
  struct Reconnect {
    bool full = false;  // the next attempt joins afresh instead of resuming
    std::chrono::steady_clock::time_point deadline;  // of the attempt under way
    vcam::DisconnectReason failure = vcam::DisconnectReason::SignalClose;  // of the last attempt
    bool answered = false;  // the server took the attempt: a reconnect or join answer came
    quintell::TaskHandle opening;
  };

  quintell::Task<void> handle(SessionInput input);
  quintell::Task<void> on_signal(livekit::SignalResponse& message);
  void on_join(const livekit::JoinResponse& join);
  quintell::Task<void> on_offer(const livekit::SessionDescription& offer);
  void on_trickle(const livekit::TrickleRequest& trickle);
  void on_update(const livekit::ParticipantUpdate& update);
  void on_leave(const livekit::LeaveRequest& leave);
  void on_subscription_response(const livekit::SubscriptionResponse& response);
  void on_permission_update(const livekit::SubscriptionPermissionUpdate& update);
  void on_stream_state(const livekit::StreamStateUpdate& update);
  quintell::Task<void> on_tick();
  quintell::Task<void> send_ping();
  quintell::Task<void> disable_audio();
  void on_peer_state(webrtc::PeerConnectionInterface::PeerConnectionState state);
  void on_track_added(const rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver);
  void on_track_removed(const rtc::scoped_refptr<webrtc::RtpReceiverInterface>& receiver);

  bool subscribe(const rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver);
  void retry_parked();
  bool within_caps(const google::protobuf::RepeatedPtrField<livekit::ParticipantInfo>& announced);
  void add_participant(const livekit::ParticipantInfo& info);
  void add_track(Participant& participant, const std::string& track_sid);
  void drop_track(Participant& participant, const std::string& track_sid);
  void drop_participant(const std::string& sid);
  void start_reading();
  void start_reconnect(bool full, vcam::DisconnectReason reason, std::string_view why);
  void next_attempt();
  void attempt_failed(vcam::DisconnectReason reason, std::string_view why);
  quintell::Task<void> on_reconnect_answer(livekit::SignalResponse& message);
  void on_reopened(input::Reopened& reopened);
  void check_reconnected();
  void give_up();
  void end_reconnect(vcam::DisconnectReason reason);
  void end_series_once_held();
  void drop_signal();
  void reset_media();
  quintell::Task<void> send_sync_state();

  void emit(vcam::RoomEvent event);
  void other(std::string kind);
  // Server text for a log line or an error: cleaned, and free of every token this session used.
  std::string clean(std::string_view text) const;

  bool connected() const { return !joined_outcome_; }
  void fail_connect(std::string text);
  // The server sent more than this client holds: the connect fails, or the room ends.
  void refuse(std::string text);
  void lose(vcam::DisconnectReason reason);
  quintell::Task<void> send(livekit::SignalRequest request);
  void close_peer();
  void teardown();

  std::shared_ptr<PeerFactory> factory_;
  SignalUrl url_;
  std::string token_;
  std::string page_token_;  // the one the connect was given; a server may still echo it after a refresh
  SessionLimits limits_;

  quintell::QueueSender<SessionInput> inputs_tx_;
  std::optional<quintell::QueueReceiver<SessionInput>> inputs_;
  std::optional<vcam::RoomEventSender> events_tx_;
  std::optional<vcam::RoomEvents> events_;
  std::optional<quintell::QueueSender<quintell::Result<void>>> joined_outcome_;

  std::optional<quintell::Executor> executor_;
  std::shared_ptr<SignalSocket> socket_;
  std::uint64_t generation_ = 0;  // of socket_
  std::shared_ptr<boost::asio::steady_timer> ticker_;
  // One per peer connection made; a closed connection's observer is retired but kept, as
  // libwebrtc may still hold it.
  std::vector<std::unique_ptr<PeerObserver>> observers_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc_;
  webrtc::PeerConnectionInterface::PeerConnectionState pc_state_ =
      webrtc::PeerConnectionInterface::PeerConnectionState::kNew;
  std::optional<Reconnect> reconnect_;
  // From a loss until the room it took up again has held (session_reconnect.cpp).
  std::optional<ReconnectSeries> series_;
  bool resume_disabled_ = false;  // the server said it keeps no session for a resume
  livekit::SessionDescription last_answer_;

  bool joined_ = false;
  bool media_up_ = false;
  bool entered_ = false;  // the connect succeeded
  bool done_ = false;
  bool send_leave_ = false;
  bool torn_down_ = false;
  livekit::DisconnectReason leave_reason_ = livekit::CLIENT_INITIATED;
  std::atomic<ConnectPhase> phase_{ConnectPhase::looking_up};
  std::chrono::steady_clock::time_point last_received_;
  std::chrono::steady_clock::time_point next_ping_;
  std::chrono::seconds ping_interval_{5};
  std::chrono::seconds ping_timeout_{15};
  std::int64_t rtt_ms_ = 0;

  mutable std::mutex name_mutex_;
  std::string room_name_;
  std::string own_sid_;
  std::map<std::string, Participant> participants_;
  // Indexes into participants_, so that an update costs in proportion to what it lists.
  std::unordered_map<std::string, std::string> sid_by_identity_;
  std::unordered_map<std::string, std::string> owner_by_track_;
  std::map<std::string, Subscription> subscriptions_;  // by track sid
  std::vector<ParkedTrack> parked_;
  std::vector<std::string> audio_to_disable_;  // subscribed audio tracks the server still sends
  std::map<std::string, std::string> mid_to_track_;
  bool remote_ready_ = false;
  // The ICE user fragment of the server's last offer: a new one is a restart.
  std::string remote_ice_ufrag_;
  std::vector<std::unique_ptr<webrtc::IceCandidateInterface>> early_candidates_;
};

}  // namespace room_client
