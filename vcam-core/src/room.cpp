/*
 * Fans a remote video track's frames out to any number of streams, and maps disconnect reasons to
 * names. Each open_stream registers its writer under a fresh id in shared state, which both the
 * track and the stream's detach hook hold. deliver pushes each frame to every writer under the
 * mutex. The first open runs on_first, and the detach that empties the list runs on_last, both
 * after the lock is released.
 */
#include "vcam/room.h"

#include <algorithm>
#include <array>

namespace vcam {

struct RemoteVideoTrack::Shared {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, quintell::FrameStreamWriter<VideoFrame>>> writers;
  std::uint64_t next_id = 0;
  Hook on_first;
  Hook on_last;
};

RemoteVideoTrack::RemoteVideoTrack(std::string sid, Hook on_first_stream, Hook on_last_stream)
    : sid_(std::move(sid)), shared_(std::make_shared<Shared>()) {
  shared_->on_first = std::move(on_first_stream);
  shared_->on_last = std::move(on_last_stream);
}

VideoFrameStream RemoteVideoTrack::open_stream() {
  VideoFrameStream stream;
  bool first;
  std::uint64_t id;
  {
    std::lock_guard lock(shared_->mutex);
    first = shared_->writers.empty();
    // Ids only grow, so a detach removes its own writer even after other streams have come and
    // gone.
    id = shared_->next_id++;
    shared_->writers.emplace_back(id, stream.writer());
  }
  // The stream may outlive the track; it holds the shared part only.
  stream.set_detach([shared = shared_, id] {
    bool last;
    {
      std::lock_guard lock(shared->mutex);
      std::erase_if(shared->writers, [id](auto& w) { return w.first == id; });
      last = shared->writers.empty();
    }
    if (last && shared->on_last) shared->on_last();
  });
  if (first && shared_->on_first) shared_->on_first();
  return stream;
}

void RemoteVideoTrack::deliver(const VideoFrame& frame) {
  std::lock_guard lock(shared_->mutex);
  for (auto& [id, writer] : shared_->writers) writer.push(frame);
}

std::size_t RemoteVideoTrack::stream_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->writers.size();
}

std::string_view disconnect_reason_name(DisconnectReason reason) {
  static constexpr std::array<std::string_view, 17> names = {
      "UnknownReason", "ClientInitiated", "DuplicateIdentity", "ServerShutdown", "ParticipantRemoved",
      "RoomDeleted",   "StateMismatch",   "JoinFailure",       "Migration",      "SignalClose",
      "RoomClosed",    "UserUnavailable", "UserRejected",      "SipTrunkFailure", "ConnectionTimeout",
      "MediaFailure",  "AgentError",
  };
  auto code = static_cast<std::size_t>(reason);
  // A code past the 17 names falls back to "UnknownReason".
  return code < names.size() ? names[code] : names[0];
}

}  // namespace vcam
