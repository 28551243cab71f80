#include "vcam/room_events.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "quintell/log.h"
#include "vcam/frame_pump.h"
#include "vcam/vcam.h"

namespace vcam {

bool is_persona_participant(const RemoteParticipant& participant) {
  const std::string metadata = participant.metadata();
  // The parser skips a leading byte-order mark and stops at a NUL byte as if the text ended
  // there; neither is JSON, so such a text is not the persona's whatever follows.
  if (metadata.starts_with("\xEF\xBB\xBF") || metadata.find('\0') != std::string::npos) return false;
  // No exceptions: a participant that is not the persona is the normal case.
  const auto value = nlohmann::json::parse(metadata, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return false;
  const auto role = value.find("role");
  return role != value.end() && role->is_string() && role->get_ref<const std::string&>() == "persona";
}

void PersonaSlot::clear() {
  if (auto followed = std::exchange(followed_, std::nullopt)) followed->pump.abort();
}

quintell::Task<void> PersonaSlot::stop() {
  if (!followed_) co_return;
  followed_->pump.abort();
  co_await followed_->pump.join();
  followed_.reset();
}

void PersonaSlot::store(std::string sid, quintell::TaskHandle pump) {
  clear();
  followed_ = Followed{std::move(sid), std::move(pump)};
}

namespace {

// Reads the room's events until a disconnect or the end of the stream. It has a frame of its
// own so that an abort from outside lets go of the event receiver at once, before the pump
// is waited for.
quintell::Task<void> follow_persona(RoomEvents events, PersonaSlot& persona, SharedSink sink, StatusSender status,
                                    quintell::Executor executor, MonotonicClock clock) {
  while (auto event = co_await events.next()) {
    if (auto* subscribed = std::get_if<TrackSubscribed>(&*event)) {
      const auto& track = subscribed->track;
      if (!track || track->kind != TrackKind::video || !track->video || !subscribed->publication ||
          !subscribed->participant ||
          !is_persona_participant(*subscribed->participant))
        continue;
      const std::string& sid = subscribed->publication->sid;
      quintell::log::info("vcam_core", "vcam: persona video subscribed ({})", sid);
      co_await persona.stop();
      auto pump = quintell::spawn(executor, pump_persona_video(track->video, sink, status, clock));
      persona.store(sid, std::move(pump));
      continue;
    }

    const TrackPublication* gone = nullptr;
    if (auto* unsubscribed = std::get_if<TrackUnsubscribed>(&*event)) gone = unsubscribed->publication.get();
    if (auto* unpublished = std::get_if<TrackUnpublished>(&*event)) gone = unpublished->publication.get();
    if (gone) {
      if (!persona.holds(gone->sid)) continue;
      quintell::log::info("vcam_core", "vcam: persona video gone");
      // A frame the pump is still working on would otherwise land after the clear, and its
      // Streaming after WaitingForPersona.
      co_await persona.stop();
      clear_sink(sink);
      status->send(VcamStatus::waiting_for_persona());
      continue;
    }

    if (auto* disconnected = std::get_if<Disconnected>(&*event)) {
      quintell::log::warn("vcam_core", "vcam: disconnected: {}", disconnect_reason_name(disconnected->reason));
      co_return;
    }
  }
}

}  // namespace

quintell::Task<void> run_room_events(std::shared_ptr<Room> room, RoomEvents events, SharedSink sink,
                                     StatusSender status, quintell::Executor executor, MonotonicClock clock) {
  PersonaSlot persona;
  std::exception_ptr stopped;
  try {
    co_await follow_persona(std::move(events), persona, sink, status, executor, clock);
    co_await persona.stop();
  } catch (...) {
    stopped = std::current_exception();
  }
  if (stopped) {
    // Aborted from outside, at any wait above: the leave that did it clears the camera and
    // writes Idle as soon as this task has ended, so the pump has to be gone by then. The wait
    // needs the abort forgotten; a second abort still ends it, and the slot's release then
    // stops the pump.
    co_await quintell::asio::this_coro::reset_cancellation_state();
    co_await persona.stop();
    std::rethrow_exception(stopped);
  }

  clear_sink(sink);
  status->send(VcamStatus::idle());
  (void)room;  // held only so that the room lives as long as this task
}

}  // namespace vcam
