#pragma once
// The task that follows the persona's video in a joined room and runs its frame pump.
#include <memory>
#include <optional>
#include <string>

#include "quintell/runtime.h"
#include "vcam/camera_sink.h"
#include "vcam/clock.h"
#include "vcam/room.h"
#include "vcam/status.h"

namespace vcam {

// True when the participant's metadata is one JSON object whose "role" is the string "persona".
bool is_persona_participant(const RemoteParticipant& participant);

// The persona video being followed: its publication sid and its pump. Whatever way the slot
// lets go of a pump (replace, clear, stop, destruction) stops that pump; only `stop` waits
// until it has stopped.
class PersonaSlot {
 public:
  PersonaSlot() = default;
  PersonaSlot(PersonaSlot&&) = default;
  PersonaSlot& operator=(PersonaSlot&&) = delete;
  PersonaSlot(const PersonaSlot&) = delete;
  ~PersonaSlot() { clear(); }

  bool holds(std::string_view sid) const { return followed_ && followed_->sid == sid; }
  bool empty() const { return !followed_; }
  // Stops the pump held, if any, and empties the slot.
  void clear();
  // Stops the pump held, if any, waits until it has ended, and empties the slot. Aborted
  // while it waits, the slot still holds the pump, so that a second stop waits for it.
  quintell::Task<void> stop();
  // Stops the pump held, if any, before holding the new one.
  void store(std::string sid, quintell::TaskHandle pump);

 private:
  struct Followed {
    std::string sid;
    quintell::TaskHandle pump;
  };
  std::optional<Followed> followed_;
};

// Runs until the room disconnects or its event stream ends (then clears the sink and writes
// Idle), or until aborted from outside (then only the pump is stopped). Pumps are spawned on
// `executor`. However it ends, the task ends only after its pump: once it has finished, no
// frame and no status of that pump can follow.
quintell::Task<void> run_room_events(std::shared_ptr<Room> room, RoomEvents events, SharedSink sink,
                                     StatusSender status, quintell::Executor executor, MonotonicClock clock);

}  // namespace vcam
