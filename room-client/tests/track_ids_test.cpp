/*
 * Checks identify_track against a table of stream ids, track ids and mids, all resolved with the
 * same mid map.
 */
#include "track_ids.h"

#include <gtest/gtest.h>

namespace room_client {
namespace {

struct Case {
  const char* what;
  std::vector<std::string> streams;
  std::string track_id;
  std::optional<std::string> mid;
  std::string participant;
  std::string track;
};

TEST(IdentifyTrack, FollowsStreamIdThenMidMapThenTrackId) {
  const std::map<std::string, std::string> mids = {{"1", "TR_fromMap"}};
  // Only mid "1" is in the map, so the synced-name case with mid "7" falls back to the track's own
  // id. The table expects "abc" to give no track sid, while "TR_own" is kept.
  const Case cases[] = {
      {"packed stream id", {"PA_a|TR_b"}, "other", "1", "PA_a", "TR_b"},
      {"stream id wins over a stale track id", {"PA_a|TR_new"}, "TR_old", "1", "PA_a", "TR_new"},
      {"synced stream name", {"PA_a|camera"}, "TR_old", "1", "PA_a", "TR_fromMap"},
      {"synced stream, no map entry", {"PA_a|camera"}, "TR_own", "7", "PA_a", "TR_own"},
      {"no bar in the stream id", {"PA_a"}, "TR_own", std::nullopt, "", "TR_own"},
      {"nothing to go by", {}, "abc", std::nullopt, "", ""},
      {"first stream with a bar counts", {"plain", "PA_a|TR_b", "PA_c|TR_d"}, "", std::nullopt, "PA_a", "TR_b"},
  };
  // EXPECT rather than ASSERT lets every case run, and `what` labels each failure.
  for (const auto& c : cases) {
    auto ids = identify_track(c.streams, c.track_id, c.mid, mids);
    EXPECT_EQ(ids.participant_sid, c.participant) << c.what;
    EXPECT_EQ(ids.track_sid, c.track) << c.what;
  }
}

}  // namespace
}  // namespace room_client
