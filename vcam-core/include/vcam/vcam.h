#pragma once
// The camera handle: joins and leaves the room, owns the camera status, and shares the camera
// sink with the tasks it starts. Copies drive the same camera.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quintell/async_mutex.h"
#include "quintell/error.h"
#include "quintell/runtime.h"
#include "vcam/camera_sink.h"
#include "vcam/clock.h"
#include "vcam/room.h"
#include "vcam/status.h"

namespace vcam {

inline constexpr std::string_view overtaken_start_text =
    "could not join the room: the camera was stopped while connecting";

// What the session slot holds while a room is joined.
struct JoinedRoom {
  std::shared_ptr<Room> room;
  quintell::TaskHandle events_task;
};

class Vcam {
 public:
  // `rooms` connects to LiveKit rooms; the room-event task and the frame pump run on
  // `executor`. `clock` paces the pump (tests pass their own).
  Vcam(std::unique_ptr<CameraSink> sink, std::shared_ptr<RoomConnector> rooms, quintell::Executor executor,
       MonotonicClock clock = {});

  // A receiver that has already seen the current status.
  StatusReceiver subscribe_status() const;
  VcamStatus current_status() const;

  // Leaves any joined room, then joins the room at `ws_url` with `token` and starts following
  // the persona. Fails with "could not join the room: " and the room client's error. A leave
  // that comes while it connects (a stop, the exit, a newer start) wins: the start closes
  // the room it got, writes no status and fails with overtaken_start_text.
  quintell::Task<quintell::Result<void>> start(std::string ws_url, std::string token) const;
  // Closes the joined room, if any, clears the camera output and sets the status to idle.
  quintell::Task<void> leave_room() const;

 private:
  static quintell::Task<quintell::Result<void>> start_with(Vcam self, std::string ws_url, std::string token);
  static quintell::Task<void> leave_with(Vcam self);
  // Returns the number of this leave among all leaves of the session slot.
  static quintell::Task<std::uint64_t> counted_leave(Vcam self);
  // The end of a start that no leave overtook; runs under the session lock.
  quintell::Result<void> settle_start(quintell::Result<RoomConnection> connection) const;

  struct Session {
    quintell::AsyncMutex lock;
    std::optional<JoinedRoom> joined;
    // Leaves so far; a start that finds more than its own was overtaken by a leave.
    std::uint64_t leaves = 0;
  };

  SharedSink sink_;
  std::shared_ptr<Session> session_;
  StatusSender status_;
  std::shared_ptr<RoomConnector> rooms_;
  quintell::Executor executor_;
  MonotonicClock clock_;
};

// Clears the sink under its lock; a lock broken by an earlier holder skips the clear.
void clear_sink(const SharedSink& sink);

}  // namespace vcam
