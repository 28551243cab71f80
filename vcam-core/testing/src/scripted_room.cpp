/*
 * Stands in for a room client. The connector records each connect, runs an optional hook, and then
 * either fails or builds a ScriptedRoom around a new event queue whose receiver goes to the
 * caller. The room sends events through that queue until close() or end_events() drops the sender.
 * For video tracks, a Readers object watches the RemoteVideoTrack's stream count so that tests can
 * wait for the pump to open or close its frame stream.
 */
#include "vcam/testing/scripted_room.h"

#include <thread>

namespace vcam::testing {

struct ScriptedTrack::Readers {
  std::mutex mutex;
  std::condition_variable cv;
  // Held weakly so that the waiter never keeps the track alive; once the track is gone, it counts
  // as having no reader.
  std::weak_ptr<RemoteVideoTrack> video;

  void changed() {
    { std::lock_guard lock(mutex); }
    cv.notify_all();
  }

  bool wait(std::chrono::milliseconds timeout, bool want_reader) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex);
    for (;;) {
      auto track = video.lock();
      const bool has_reader = track && track->stream_count() > 0;
      if (has_reader == want_reader) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // The hooks fire only for the first and the last stream; look again now and then.
      cv.wait_for(lock, 2ms);
    }
  }
};

void ScriptedTrack::push(rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer) const {
  if (track && track->video) track->video->deliver(VideoFrame{std::move(buffer)});
}

// Audio tracks carry no video, so they report zero readers and push() does nothing.
std::size_t ScriptedTrack::readers() const { return track && track->video ? track->video->stream_count() : 0; }

bool ScriptedTrack::wait_for_reader(std::chrono::milliseconds timeout) const {
  // Only video tracks have readers_. For audio, wait_for_reader returns false at once and
  // wait_for_no_reader returns true at once.
  return readers_ && readers_->wait(timeout, true);
}

bool ScriptedTrack::wait_for_no_reader(std::chrono::milliseconds timeout) const {
  return !readers_ || readers_->wait(timeout, false);
}

ScriptedRoom::ScriptedRoom(std::string name, RoomEventSender events)
    : name_(std::move(name)), events_(std::move(events)) {}

quintell::Task<quintell::Result<void>> ScriptedRoom::close() {
  std::optional<std::string> error;
  {
    std::lock_guard lock(mutex_);
    ++closes_;
    // Dropping the sender ends the event stream for the receiver, and each later emit returns
    // false. Every call is counted, even one that then fails.
    events_.reset();
    error = close_error_;
  }
  cv_.notify_all();
  if (error) co_return quintell::fail(*error);
  co_return quintell::Result<void>{};
}

ScriptedTrack ScriptedRoom::subscribe_video(std::shared_ptr<RemoteParticipant> participant, std::string track_sid) {
  ScriptedTrack t;
  t.readers_ = std::make_shared<ScriptedTrack::Readers>();
  // Holding Readers weakly means the track's hooks do not keep it alive; once every ScriptedTrack
  // copy is gone, the hooks do nothing.
  auto notify = [readers = std::weak_ptr(t.readers_)] {
    if (auto r = readers.lock()) r->changed();
  };
  auto video = std::make_shared<RemoteVideoTrack>(track_sid, notify, notify);
  t.readers_->video = video;
  t.track = std::make_shared<RemoteTrack>(RemoteTrack{TrackKind::video, track_sid, video});
  t.publication = std::make_shared<TrackPublication>(TrackPublication{std::move(track_sid)});
  t.participant = std::move(participant);
  subscribe(t);
  return t;
}

ScriptedTrack ScriptedRoom::subscribe_audio(std::shared_ptr<RemoteParticipant> participant, std::string track_sid) {
  ScriptedTrack t;
  t.track = std::make_shared<RemoteTrack>(RemoteTrack{TrackKind::audio, track_sid, nullptr});
  t.publication = std::make_shared<TrackPublication>(TrackPublication{std::move(track_sid)});
  t.participant = std::move(participant);
  subscribe(t);
  return t;
}

bool ScriptedRoom::subscribe(const ScriptedTrack& t) { return emit(TrackSubscribed{t.track, t.publication, t.participant}); }

bool ScriptedRoom::unsubscribe(const ScriptedTrack& t) {
  return emit(TrackUnsubscribed{t.track, t.publication, t.participant});
}

bool ScriptedRoom::unpublish(const ScriptedTrack& t) { return emit(TrackUnpublished{t.publication, t.participant}); }

bool ScriptedRoom::disconnect(DisconnectReason reason) { return emit(Disconnected{reason}); }

bool ScriptedRoom::other(std::string kind) { return emit(OtherRoomEvent{std::move(kind)}); }

bool ScriptedRoom::emit(RoomEvent event) {
  std::lock_guard lock(mutex_);
  // The send happens under mutex_, so events from several test threads are queued in the order
  // they took the lock. None is sent after close() has dropped the sender.
  return events_ && events_->send(std::move(event));
}

void ScriptedRoom::end_events() {
  std::lock_guard lock(mutex_);
  events_.reset();
}

void ScriptedRoom::fail_close(std::string text) {
  std::lock_guard lock(mutex_);
  close_error_ = std::move(text);
}

bool ScriptedRoom::closed() const { return close_count() > 0; }

int ScriptedRoom::close_count() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

bool ScriptedRoom::wait_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return closes_ > 0; });
}

quintell::Task<quintell::Result<RoomConnection>> ScriptedRoomConnector::connect(std::string url, std::string token,
                                                                                ConnectOptions options) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  // The hook runs before mutex_ is taken, so a blocking hook does not stop the test from calling
  // fail_connects or reading calls().
  if (hook) hook();
  std::lock_guard lock(mutex_);
  calls_.push_back({std::move(url), std::move(token), options});
  // A failed connect is still recorded but makes no room, so last_room() keeps returning the
  // previous one.
  if (connect_error_) co_return quintell::fail(*connect_error_);
  auto [sender, receiver] = quintell::make_queue<RoomEvent>();
  // The name is read at connect time, so set_room_name affects only rooms made afterwards.
  auto room = std::make_shared<ScriptedRoom>(room_name_, std::move(sender));
  rooms_.push_back(room);
  co_return RoomConnection{std::move(room), std::move(receiver)};
}

void ScriptedRoomConnector::fail_connects(std::string text) {
  std::lock_guard lock(mutex_);
  connect_error_ = std::move(text);
}

void ScriptedRoomConnector::succeed_connects() {
  std::lock_guard lock(mutex_);
  connect_error_.reset();
}

void ScriptedRoomConnector::on_connect(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void ScriptedRoomConnector::set_room_name(std::string name) {
  std::lock_guard lock(mutex_);
  room_name_ = std::move(name);
}

std::vector<ConnectCall> ScriptedRoomConnector::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t ScriptedRoomConnector::rooms_made() const {
  std::lock_guard lock(mutex_);
  return rooms_.size();
}

std::shared_ptr<ScriptedRoom> ScriptedRoomConnector::last_room() const {
  std::lock_guard lock(mutex_);
  return rooms_.empty() ? nullptr : rooms_.back();
}

std::shared_ptr<ScriptedRoom> ScriptedRoomConnector::room(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < rooms_.size() ? rooms_[index] : nullptr;
}

}  // namespace vcam::testing
