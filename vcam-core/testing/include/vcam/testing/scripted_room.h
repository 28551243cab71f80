#pragma once
// An in-process LiveKit room for tests: a test decides how connects end, emits room events
// with participants of its choosing, pushes I420 frames into video tracks and sees closes.
//
//   auto rooms = std::make_shared<ScriptedRoomConnector>();
//   Vcam vcam(std::make_unique<RecordingSink>(record), rooms, rt.executor());
//   rt.block_on(vcam.start("ws://127.0.0.1:7880", "token"));
//   auto room = rooms->last_room();
//   auto video = room->subscribe_video(make_persona(), "TR_persona");
//   video.wait_for_reader();
//   video.push(solid_i420(1280, 720, 81, 90, 240));
#include <api/video/i420_buffer.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quintell/testing/eventually.h"
#include "vcam/room.h"

namespace vcam::testing {

using namespace std::chrono_literals;

// Frames. `padding` adds that many bytes to the end of every row of every plane.
rtc::scoped_refptr<webrtc::I420Buffer> solid_i420(int width, int height, std::uint8_t y, std::uint8_t u = 128,
                                                  std::uint8_t v = 128, int padding = 0);
// A picture that differs from row to row and column to column (Y, U and V gradients), so that
// misplaced rows or columns show. Padding bytes hold a value that never appears in the picture.
rtc::scoped_refptr<webrtc::I420Buffer> patterned_i420(int width, int height, int padding = 0);

std::shared_ptr<RemoteParticipant> make_participant(std::string identity, std::string metadata);
// A participant whose metadata is {"role":"persona"}.
std::shared_ptr<RemoteParticipant> make_persona(std::string identity = "persona");

// A track that the scripted room announced. Copies refer to the same track.
class ScriptedTrack {
 public:
  std::shared_ptr<RemoteTrack> track;
  std::shared_ptr<TrackPublication> publication;
  std::shared_ptr<RemoteParticipant> participant;

  const std::string& sid() const { return publication->sid; }
  // Delivers a frame to every open stream, as the decoder thread would.
  void push(rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer) const;
  std::size_t readers() const;
  // Wait (bounded) until at least one / no frame stream is open on the track.
  bool wait_for_reader(std::chrono::milliseconds timeout = 5s) const;
  bool wait_for_no_reader(std::chrono::milliseconds timeout = 5s) const;

  struct Readers;
  std::shared_ptr<Readers> readers_;
};

class ScriptedRoom final : public Room {
 public:
  ScriptedRoom(std::string name, RoomEventSender events);

  std::string name() const override { return name_; }
  // Records the close, lets go of the event stream and answers with the chosen result.
  quintell::Task<quintell::Result<void>> close() override;

  // Room events, delivered in the order emitted. Each returns false once the stream is gone.
  ScriptedTrack subscribe_video(std::shared_ptr<RemoteParticipant> participant, std::string track_sid);
  ScriptedTrack subscribe_audio(std::shared_ptr<RemoteParticipant> participant, std::string track_sid);
  bool subscribe(const ScriptedTrack& track);  // the same track subscribed again
  bool unsubscribe(const ScriptedTrack& track);
  bool unpublish(const ScriptedTrack& track);
  bool disconnect(DisconnectReason reason);
  bool other(std::string kind);
  bool emit(RoomEvent event);
  // The room client lets go of its sending end: the event stream ends without a disconnect.
  void end_events();

  void fail_close(std::string text);
  bool closed() const;
  int close_count() const;
  bool wait_closed(std::chrono::milliseconds timeout = 5s) const;

 private:
  std::string name_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::optional<RoomEventSender> events_;
  std::optional<std::string> close_error_;
  int closes_ = 0;
};

struct ConnectCall {
  std::string url;
  std::string token;
  ConnectOptions options;
};

class ScriptedRoomConnector final : public RoomConnector {
 public:
  quintell::Task<quintell::Result<RoomConnection>> connect(std::string url, std::string token,
                                                           ConnectOptions options) override;

  // Every following connect fails with `text` (the room client's error text).
  void fail_connects(std::string text);
  void succeed_connects();
  // The name of the rooms made from now on ("test-room" by default).
  void set_room_name(std::string name);
  // Runs at the start of every connect, on the connecting task's thread; it may block to hold
  // the connect back.
  void on_connect(std::function<void()> hook);

  std::vector<ConnectCall> calls() const;
  std::size_t rooms_made() const;
  // The newest room made by a successful connect, or null.
  std::shared_ptr<ScriptedRoom> last_room() const;
  std::shared_ptr<ScriptedRoom> room(std::size_t index) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> connect_error_;
  std::function<void()> hook_;
  std::string room_name_ = "test-room";
  std::vector<ConnectCall> calls_;
  std::vector<std::shared_ptr<ScriptedRoom>> rooms_;
};

using quintell::testing::eventually;

}  // namespace vcam::testing
