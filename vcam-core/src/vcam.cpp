#include "vcam/vcam.h"

#include "quintell/log.h"
#include "vcam/room_events.h"

namespace vcam {

void clear_sink(const SharedSink& sink) {
  auto lock = sink->lock();
  if (!lock.broken()) (*lock)->clear();
}

namespace {
// Waits for the task to be gone before its room closes: closing ends the room's event stream,
// and a task that saw that end instead of its abort would clear the camera and write Idle
// over the status of whatever comes next.
quintell::Task<void> stop_room_events(const quintell::TaskHandle& events_task) {
  events_task.abort();
  co_await events_task.join();
}
}  // namespace

Vcam::Vcam(std::unique_ptr<CameraSink> sink, std::shared_ptr<RoomConnector> rooms, quintell::Executor executor,
           MonotonicClock clock)
    : sink_(std::make_shared<quintell::Guarded<std::unique_ptr<CameraSink>>>(std::move(sink))),
      session_(std::make_shared<Session>()),
      status_(std::make_shared<quintell::WatchSender<VcamStatus>>(VcamStatus::idle())),
      rooms_(std::move(rooms)),
      executor_(std::move(executor)),
      clock_(std::move(clock)) {}

StatusReceiver Vcam::subscribe_status() const { return status_->subscribe(); }

VcamStatus Vcam::current_status() const { return status_->current(); }

// The tasks take a copy of the handle when they are made, so they never depend on the handle
// they were asked from outliving them.
quintell::Task<quintell::Result<void>> Vcam::start(std::string ws_url, std::string token) const {
  return start_with(*this, std::move(ws_url), std::move(token));
}

quintell::Task<void> Vcam::leave_room() const { return leave_with(*this); }

quintell::Task<quintell::Result<void>> Vcam::start_with(const Vcam self, std::string ws_url, std::string token) {
  co_await self.leave_room();
  self.status_->send(VcamStatus::connecting());

  ConnectOptions options;
  options.auto_subscribe = true;  // the room-event task never asks for tracks itself
  auto connection = co_await self.rooms_->connect(std::move(ws_url), std::move(token), options);
  if (!connection) {
    auto error = quintell::Error::wrap("could not join the room: ", std::move(connection.error()));
    self.status_->send(VcamStatus::error(error.message));
    co_return std::unexpected(std::move(error));
  }

  std::shared_ptr<Room> room = std::move(connection->room);
  self.status_->send(VcamStatus::waiting_for_persona());
  quintell::log::info("vcam_core", "vcam: joined room {}", room->name());

  auto events_task = quintell::spawn(self.executor_, run_room_events(room, std::move(connection->events), self.sink_,
                                                                     self.status_, self.executor_, self.clock_));

  std::optional<JoinedRoom> displaced;
  {
    auto guard = co_await self.session_->lock.lock();
    displaced = std::exchange(self.session_->joined, JoinedRoom{room, events_task});
  }
  // Only an overlapping start leaves a room here: it is ended like any other, but the camera
  // output and status now belong to the room just joined.
  if (displaced) {
    co_await stop_room_events(displaced->events_task);
    (void)co_await displaced->room->close();
    quintell::log::info("vcam_core", "vcam: left room");
  }
  co_return quintell::Result<void>{};
}

quintell::Task<void> Vcam::leave_with(const Vcam self) {
  {
    auto guard = co_await self.session_->lock.lock();
    auto joined = std::exchange(self.session_->joined, std::nullopt);
    if (joined) {
      co_await stop_room_events(joined->events_task);
      // A room that fails to close is gone for us all the same.
      (void)co_await joined->room->close();
      quintell::log::info("vcam_core", "vcam: left room");
    }
  }
  clear_sink(self.sink_);
  self.status_->send(VcamStatus::idle());
}

}  // namespace vcam
