#include "track_ids.h"

namespace room_client {

TrackIds identify_track(const std::vector<std::string>& stream_ids, std::string_view track_id,
                        const std::optional<std::string>& mid, const std::map<std::string, std::string>& mid_to_track) {
  TrackIds ids;
  for (const auto& stream : stream_ids) {
    auto bar = stream.find('|');
    if (bar == std::string::npos) continue;
    ids.participant_sid = stream.substr(0, bar);
    auto rest = stream.substr(bar + 1);
    if (rest.starts_with("TR")) ids.track_sid = rest;
    break;
  }
  if (!ids.track_sid.empty()) return ids;
  // The map before the track's own id: a receiver reused for a later track keeps the id of its
  // first one.
  if (mid) {
    auto found = mid_to_track.find(*mid);
    if (found != mid_to_track.end()) ids.track_sid = found->second;
  }
  if (ids.track_sid.empty() && track_id.starts_with("TR")) ids.track_sid = track_id;
  return ids;
}

}  // namespace room_client
