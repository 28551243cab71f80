#pragma once
// What the camera core needs of a LiveKit room client, in the core's words. The real client
// (room-client/) and the scripted test room (vcam-core/testing) both implement it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quintell/error.h"
#include "quintell/frame_stream.h"
#include "quintell/queue.h"
#include "quintell/runtime.h"
#include "vcam/video_frame.h"

namespace vcam {

// Thread-safe: the room client updates the metadata while the core reads it.
class RemoteParticipant {
 public:
  RemoteParticipant(std::string sid, std::string identity, std::string metadata = {})
      : sid_(std::move(sid)), identity_(std::move(identity)), metadata_(std::move(metadata)) {}
  const std::string& sid() const { return sid_; }
  const std::string& identity() const { return identity_; }
  std::string metadata() const {
    std::lock_guard lock(mutex_);
    return metadata_;
  }
  void set_metadata(std::string metadata) {
    std::lock_guard lock(mutex_);
    metadata_ = std::move(metadata);
  }

 private:
  std::string sid_;
  std::string identity_;
  mutable std::mutex mutex_;
  std::string metadata_;
};

struct TrackPublication {
  std::string sid;  // the track id, "TR_..."
};

using VideoFrameStream = quintell::FrameStream<VideoFrame>;

// A subscribed remote video track. Any number of frame streams may be open on it; each gets
// every delivered frame. `on_first_stream`/`on_last_stream` let the room client attach to and
// detach from the decoder only while someone reads.
class RemoteVideoTrack {
 public:
  using Hook = std::function<void()>;
  explicit RemoteVideoTrack(std::string sid, Hook on_first_stream = {}, Hook on_last_stream = {});
  RemoteVideoTrack(const RemoteVideoTrack&) = delete;
  RemoteVideoTrack& operator=(const RemoteVideoTrack&) = delete;

  const std::string& sid() const { return sid_; }
  VideoFrameStream open_stream();
  // Called from the decoder's thread.
  void deliver(const VideoFrame& frame);
  std::size_t stream_count() const;

 private:
  struct Shared;
  std::string sid_;
  std::shared_ptr<Shared> shared_;
};

enum class TrackKind { audio, video };

struct RemoteTrack {
  TrackKind kind = TrackKind::video;
  std::string sid;
  std::shared_ptr<RemoteVideoTrack> video;  // set for video tracks
};

enum class DisconnectReason : std::uint8_t {
  UnknownReason = 0, ClientInitiated, DuplicateIdentity, ServerShutdown, ParticipantRemoved,
  RoomDeleted, StateMismatch, JoinFailure, Migration, SignalClose, RoomClosed, UserUnavailable,
  UserRejected, SipTrunkFailure, ConnectionTimeout, MediaFailure, AgentError,
};
// "RoomDeleted" and so on; codes outside 0..16 read as "UnknownReason".
std::string_view disconnect_reason_name(DisconnectReason reason);

struct TrackSubscribed {
  std::shared_ptr<RemoteTrack> track;
  std::shared_ptr<TrackPublication> publication;
  std::shared_ptr<RemoteParticipant> participant;
};
struct TrackUnsubscribed {
  std::shared_ptr<RemoteTrack> track;
  std::shared_ptr<TrackPublication> publication;
  std::shared_ptr<RemoteParticipant> participant;
};
struct TrackUnpublished {
  std::shared_ptr<TrackPublication> publication;
  std::shared_ptr<RemoteParticipant> participant;
};
struct Disconnected {
  DisconnectReason reason = DisconnectReason::UnknownReason;
};
// Every other kind of room event (participant joined, metadata changed, ...): read by nobody
// in the core, but part of the stream so that its order is the room client's.
struct OtherRoomEvent {
  std::string kind;
};

using RoomEvent = std::variant<TrackSubscribed, TrackUnsubscribed, TrackUnpublished, Disconnected, OtherRoomEvent>;
using RoomEventSender = quintell::QueueSender<RoomEvent>;
using RoomEvents = quintell::QueueReceiver<RoomEvent>;

struct ConnectOptions {
  bool auto_subscribe = true;
};

class Room {
 public:
  virtual ~Room() = default;
  virtual std::string name() const = 0;
  // Leaves the room and waits, bounded, for the connection to end.
  virtual quintell::Task<quintell::Result<void>> close() = 0;
};

struct RoomConnection {
  std::shared_ptr<Room> room;
  RoomEvents events;
};

class RoomConnector {
 public:
  virtual ~RoomConnector() = default;
  // Errors carry a text a user can act on; it follows "could not join the room: ".
  virtual quintell::Task<quintell::Result<RoomConnection>> connect(std::string url, std::string token,
                                                                   ConnectOptions options) = 0;
};

}  // namespace vcam
