#pragma once
// Which participant and publication a received WebRTC track belongs to.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace room_client {

struct TrackIds {
  std::string participant_sid;  // empty when the stream id does not say
  std::string track_sid;        // empty when nothing says
};

// From the track's stream ids ("PA_…|TR_…", or "PA_…|<stream name>" when the room syncs
// streams), its media section and the server's mid → track map, and its own id.
TrackIds identify_track(const std::vector<std::string>& stream_ids, std::string_view track_id,
                        const std::optional<std::string>& mid, const std::map<std::string, std::string>& mid_to_track);

}  // namespace room_client
