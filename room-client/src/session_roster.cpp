// The room's participants and their publications, and the mapping of received tracks onto them:
// the part of the session that turns participant updates and libwebrtc's track events into
// room events.
#include <api/media_stream_interface.h>
#include <api/rtp_receiver_interface.h>
#include <api/rtp_transceiver_interface.h>

#include <algorithm>
#include <unordered_set>

#include "quintell/log.h"
#include "session.h"
#include "track_ids.h"
#include "video_sink.h"

namespace room_client {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::string_view target = "livekit";
// How long a track may wait for the participant update that names it.
constexpr auto park_limit = std::chrono::seconds(5);
}  // namespace

// Counts participants and tracks as they would stand after the update, starting from the current
// totals and adding only sids not yet known. Counts never go down, so disconnections in the same
// update free no room. For example, with max_participants 2 and one participant known, an update
// naming two new connected sids reaches 3 and is refused.
bool Session::within_caps(const google::protobuf::RepeatedPtrField<livekit::ParticipantInfo>& announced) {
  std::size_t participants = participants_.size(), tracks = owner_by_track_.size();
  // The raw entry count alone can refuse an update, disconnected and own entries included.
  bool over = static_cast<std::size_t>(announced.size()) > max_participants;
  for (int i = 0; i < announced.size() && !over; ++i) {
    const auto& info = announced[i];
    if (info.state() == livekit::ParticipantInfo::DISCONNECTED) continue;
    if (!participants_.contains(info.sid())) ++participants;
    // One participant listing more than max_tracks tracks is over, whatever is already known.
    if (static_cast<std::size_t>(info.tracks_size()) > max_tracks) over = true;
    for (const auto& track : info.tracks())
      if (!owner_by_track_.contains(track.sid())) ++tracks;
    over = over || participants > max_participants || tracks > max_tracks;
  }
  if (!over) return true;
  // The message names participants when either participant check tripped, and tracks otherwise.
  refuse(participants > max_participants || static_cast<std::size_t>(announced.size()) > max_participants
             ? fmt::format("the server announced more than {} participants", max_participants)
             : fmt::format("the server announced more than {} tracks", max_tracks));
  return false;
}

void Session::on_update(const livekit::ParticipantUpdate& update) {
  // A refused update is dropped whole: nothing in it is applied and parked tracks are not retried.
  if (!within_caps(update.participants())) return;
  for (const auto& info : update.participants()) {
    // The local participant never enters the roster.
    if (info.sid() == own_sid_) continue;
    auto it = participants_.find(info.sid());
    // A disconnect for an unknown sid is ignored without an event.
    if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
      if (it != participants_.end()) {
        drop_participant(info.sid());
        other("participant_disconnected");
      }
      continue;
    }
    if (it == participants_.end()) {
      // The same identity under a new sid replaces its old self.
      if (auto same = sid_by_identity_.find(info.identity()); same != sid_by_identity_.end())
        drop_participant(std::string(same->second));
      add_participant(info);
      other("participant_connected");
      // One track_published event follows for each track the new participant lists.
      // add_participant only records them.
      for (int i = 0; i < info.tracks_size(); ++i) other("track_published");
      continue;
    }
    auto& known = it->second;
    // Version 0 counts as unversioned and is always applied, and a lower version is stale. For
    // example, with 5 known, version 4 is skipped, while 0 is applied and resets the stored
    // version to 0.
    if (info.version() != 0 && info.version() < known.version) continue;
    known.version = info.version();
    // Only metadata is compared and copied. Other fields of the known RemoteParticipant keep their
    // first values.
    if (known.info->metadata() != info.metadata()) {
      known.info->set_metadata(info.metadata());
      other("participant_metadata_changed");
    }
    // The views point into update, which outlives this loop.
    std::unordered_set<std::string_view> listed;
    for (const auto& track : info.tracks()) listed.insert(track.sid());
    // Removals are gathered first, because drop_track erases from known.tracks while it would be
    // iterated.
    std::vector<std::string> gone;
    for (const auto& [sid, publication] : known.tracks)
      if (!listed.contains(sid)) gone.push_back(sid);
    for (const auto& sid : gone) drop_track(known, sid);
    for (const auto& track : info.tracks()) {
      if (known.tracks.contains(track.sid())) continue;
      add_track(known, track.sid());
      other("track_published");
    }
  }
  // New tracks may have given parked transceivers an owner, so each parked one is tried again
  // after every applied update.
  retry_parked();
}

void Session::on_track_added(const rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver) {
  // A track of a connection closed for a rejoin may still have been on its way.
  if (done_ || transceiver->stopped() || subscribe(transceiver)) return;
  // The participant update that names this track may still be on its way.
  parked_.push_back({transceiver, Clock::now() + park_limit});
}

void Session::on_track_removed(const rtc::scoped_refptr<webrtc::RtpReceiverInterface>& receiver) {
  // A receiver can end while still parked, so it is taken out of the retry list as well.
  std::erase_if(parked_, [&](const ParkedTrack& p) { return p.transceiver->receiver() == receiver; });
  // subscriptions_ is keyed by track sid, so the receiver is found by a linear search.
  auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                         [&](auto& s) { return s.second.receiver == receiver; });
  if (it == subscriptions_.end()) return;
  // Moved out before erasing, so the event carries the data while the map no longer lists it.
  auto sub = std::move(it->second);
  subscriptions_.erase(it);
  quintell::log::info(target, "unsubscribed from track {}", clean(sub.publication->sid));
  emit(vcam::TrackUnsubscribed{sub.track, sub.publication, sub.participant});
}

bool Session::subscribe(const rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver) {
  auto receiver = transceiver->receiver();
  auto track = receiver->track();
  if (!track) return true;  // nothing to map; drop it

  auto section = transceiver->mid();
  // The mid is absent until negotiation has assigned one, and it is passed as nullopt.
  std::optional<std::string> mid = section ? std::optional<std::string>(*section) : std::nullopt;
  auto [participant_sid, track_sid] = identify_track(receiver->stream_ids(), track->id(), mid, mid_to_track_);
  // An empty track sid means identify_track could not tell the track apart, so the caller parks
  // it.
  if (track_sid.empty()) return false;

  auto owner = participants_.find(participant_sid);
  // When the participant sid is empty or unknown, the owner comes from owner_by_track_ instead.
  if (owner == participants_.end() || participant_sid.empty()) {
    auto by_track = owner_by_track_.find(track_sid);
    owner = by_track == owner_by_track_.end() ? participants_.end() : participants_.find(by_track->second);
  }
  if (owner == participants_.end()) return false;
  auto publication = owner->second.tracks.find(track_sid);
  if (publication == owner->second.tracks.end()) return false;

  // A second receiver for the same track sid replaces the first, and the old one is announced
  // unsubscribed before the new one is announced subscribed.
  if (auto old = subscriptions_.find(track_sid); old != subscriptions_.end()) {
    auto sub = std::move(old->second);
    subscriptions_.erase(old);
    emit(vcam::TrackUnsubscribed{sub.track, sub.publication, sub.participant});
  }

  auto remote = std::make_shared<vcam::RemoteTrack>();
  remote->sid = track_sid;
  if (track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind) {
    remote->kind = vcam::TrackKind::video;
    remote->video = make_remote_video_track(
        track_sid, rtc::scoped_refptr<webrtc::VideoTrackInterface>(static_cast<webrtc::VideoTrackInterface*>(track.get())),
        factory_);
  } else {
    remote->kind = vcam::TrackKind::audio;
    // The camera needs no audio: the server is asked to stop sending it.
    audio_to_disable_.push_back(track_sid);
  }
  Subscription sub{receiver, remote, publication->second, owner->second.info};
  subscriptions_[track_sid] = sub;
  quintell::log::info(target, "subscribed to {} track {} of {}",
                      remote->kind == vcam::TrackKind::video ? "video" : "audio", clean(track_sid),
                      clean(owner->second.info->identity()));
  emit(vcam::TrackSubscribed{sub.track, sub.publication, sub.participant});
  return true;
}

// The server's word on a subscription: the camera waits for the persona's video in vain after
// any of these, so the log says why. Only tracks of the room are told of, so that a server
// cannot fill the log with made-up ones.
void Session::on_subscription_response(const livekit::SubscriptionResponse& response) {
  if (!owner_by_track_.contains(response.track_sid())) return;
  // Any error other than the two named here is logged as unknown.
  std::string_view why = response.err() == livekit::SE_CODEC_UNSUPPORTED ? "its codec is not supported"
                         : response.err() == livekit::SE_TRACK_NOTFOUND  ? "no such track"
                                                                          : "unknown error";
  quintell::log::warn(target, "the server could not subscribe to track {}: {}", clean(response.track_sid()),
                      why);
}

void Session::on_permission_update(const livekit::SubscriptionPermissionUpdate& update) {
  if (!owner_by_track_.contains(update.track_sid())) return;
  auto track = clean(update.track_sid());
  // The participant sid shown is the one in the message, not looked up in the roster.
  auto participant = clean(update.participant_sid());
  if (update.allowed())
    quintell::log::info(target, "allowed again to subscribe to track {} of {}", track, participant);
  else
    quintell::log::warn(target, "no longer allowed to subscribe to track {} of {}", track, participant);
}

void Session::on_stream_state(const livekit::StreamStateUpdate& update) {
  for (const auto& info : update.stream_states()) {
    if (!owner_by_track_.contains(info.track_sid())) continue;
    auto track = clean(info.track_sid());
    auto participant = clean(info.participant_sid());
    // Any state other than PAUSED is logged as resumed.
    if (info.state() == livekit::PAUSED)
      quintell::log::warn(target, "the server paused track {} of {}", track, participant);
    else
      quintell::log::info(target, "the server resumed track {} of {}", track, participant);
  }
}

void Session::retry_parked() {
  // Entries that subscribe are removed, and the others stay in order. No deadline is checked here.
  std::erase_if(parked_, [&](const ParkedTrack& p) { return subscribe(p.transceiver); });
}

void Session::add_participant(const livekit::ParticipantInfo& info) {
  // A sid announced twice keeps only its last announcement.
  if (auto old = participants_.find(info.sid()); old != participants_.end()) {
    for (const auto& [track_sid, publication] : old->second.tracks) owner_by_track_.erase(track_sid);
    sid_by_identity_.erase(old->second.info->identity());
  }
  Participant p;
  p.info = std::make_shared<vcam::RemoteParticipant>(info.sid(), info.identity(), info.metadata());
  p.version = info.version();
  // Assignment replaces any earlier entry, and added then refers to the entry inside the map.
  auto& added = participants_[info.sid()] = std::move(p);
  sid_by_identity_[info.identity()] = info.sid();
  // Tracks are added after the participant is in the map, so owner_by_track_ names this sid.
  for (const auto& track : info.tracks()) add_track(added, track.sid());
}

void Session::add_track(Participant& participant, const std::string& track_sid) {
  // The sid the camera core sees goes into its log lines; the room's own maps keep the sid as sent.
  participant.tracks.emplace(track_sid, std::make_shared<vcam::TrackPublication>(vcam::TrackPublication{clean(track_sid)}));
  // Runs even when emplace found the sid already present, so the last participant to list a track
  // becomes its owner.
  owner_by_track_[track_sid] = participant.info->sid();
}

void Session::drop_track(Participant& participant, const std::string& track_sid) {
  auto publication = participant.tracks.find(track_sid);
  if (publication == participant.tracks.end()) return;
  // A shared copy is taken before erasing, so the unpublish event still holds the publication.
  auto pub = publication->second;
  participant.tracks.erase(publication);
  // The owner entry is erased only if it still names this participant, since a later add_track may
  // have handed the sid to someone else.
  if (auto owner = owner_by_track_.find(track_sid); owner != owner_by_track_.end() && owner->second == participant.info->sid())
    owner_by_track_.erase(owner);
  // Consumers see the unsubscribe before the unpublish.
  if (auto sub = subscriptions_.find(track_sid); sub != subscriptions_.end()) {
    auto gone = std::move(sub->second);
    subscriptions_.erase(sub);
    emit(vcam::TrackUnsubscribed{gone.track, gone.publication, gone.participant});
  }
  quintell::log::info(target, "track {} of {} unpublished", clean(track_sid),
                      clean(participant.info->identity()));
  emit(vcam::TrackUnpublished{pub, participant.info});
}

void Session::drop_participant(const std::string& sid) {
  auto it = participants_.find(sid);
  if (it == participants_.end()) return;
  std::vector<std::string> sids;
  // Sids are copied first, because drop_track erases from this same map.
  for (const auto& [track_sid, pub] : it->second.tracks) sids.push_back(track_sid);
  for (const auto& track_sid : sids) drop_track(it->second, track_sid);
  // The identity entry goes only if it still points at this sid, since a newer sid for the same
  // identity may already hold it.
  if (auto same = sid_by_identity_.find(it->second.info->identity()); same != sid_by_identity_.end() && same->second == sid)
    sid_by_identity_.erase(same);
  participants_.erase(it);
}

}  // namespace room_client
