#include "vcam/vcam.h"

#include <stdexcept>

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
  const std::uint64_t own_leave = co_await counted_leave(self);
  self.status_->send(VcamStatus::connecting());

  ConnectOptions options;
  options.auto_subscribe = true;  // the room-event task never asks for tracks itself
  auto connection = co_await self.rooms_->connect(std::move(ws_url), std::move(token), options);

  {
    // Under the session lock a leave comes either wholly before this check, and is seen, or
    // after the room is stored, and closes it.
    auto guard = co_await self.session_->lock.lock();
    if (self.session_->leaves == own_leave) co_return self.settle_start(std::move(connection));
  }
  // A leave came while this start connected and has written, or is about to write, Idle:
  // neither the room nor a status of this start may come back after it.
  if (connection) (void)co_await connection->room->close();
  co_return quintell::fail(std::string(overtaken_start_text));
}

quintell::Result<void> Vcam::settle_start(quintell::Result<RoomConnection> connection) const {
  if (!connection) {
    auto error = quintell::Error::wrap("could not join the room: ", std::move(connection.error()));
    status_->send(VcamStatus::error(error.message));
    return std::unexpected(std::move(error));
  }

  std::shared_ptr<Room> room = std::move(connection->room);
  status_->send(VcamStatus::waiting_for_persona());
  quintell::log::info("vcam_core", "vcam: joined room {}", room->name());

  auto events_task = quintell::spawn(
      executor_, run_room_events(room, std::move(connection->events), sink_, status_, executor_, clock_));
  // Every leave empties the slot, and none came since this start's own.
  if (session_->joined) throw std::logic_error("session slot filled without a leave");
  session_->joined = JoinedRoom{std::move(room), std::move(events_task)};
  return {};
}

quintell::Task<void> Vcam::leave_with(const Vcam self) { co_await counted_leave(self); }

quintell::Task<std::uint64_t> Vcam::counted_leave(const Vcam self) {
  std::uint64_t number = 0;
  {
    auto guard = co_await self.session_->lock.lock();
    number = ++self.session_->leaves;
    auto joined = std::exchange(self.session_->joined, std::nullopt);
    if (joined) {
      // The task ends only once its frame pump has: nothing of the pump can follow the
      // clear and the Idle below.
      co_await stop_room_events(joined->events_task);
      // A room that fails to close is gone for us all the same.
      (void)co_await joined->room->close();
      quintell::log::info("vcam_core", "vcam: left room");
    }
  }
  clear_sink(self.sink_);
  self.status_->send(VcamStatus::idle());
  co_return number;
}

}  // namespace vcam
