#pragma once
// The camera handle: joins and leaves the room, owns the camera status, and shares the camera
// sink with the tasks it starts. Copies drive the same camera.
#include <memory>
#include <optional>
#include <string>

#include "quintell/async_mutex.h"
#include "quintell/error.h"
#include "quintell/runtime.h"
#include "vcam/camera_sink.h"
#include "vcam/clock.h"
#include "vcam/room.h"
#include "vcam/status.h"

namespace vcam {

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
  // the persona. Fails with "could not join the room: " and the room client's error.
  quintell::Task<quintell::Result<void>> start(std::string ws_url, std::string token) const;
  // Closes the joined room, if any, clears the camera output and sets the status to idle.
  quintell::Task<void> leave_room() const;

 private:
  static quintell::Task<quintell::Result<void>> start_with(Vcam self, std::string ws_url, std::string token);
  static quintell::Task<void> leave_with(Vcam self);

  struct Session {
    quintell::AsyncMutex lock;
    std::optional<JoinedRoom> joined;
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
