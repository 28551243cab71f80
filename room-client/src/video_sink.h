#pragma once
// Feeds a libwebrtc video track's decoded frames into the core's RemoteVideoTrack, attached only
// while somebody reads a frame stream.
#include <api/media_stream_interface.h>

#include <memory>
#include <string>

#include "peer_factory.h"
#include "vcam/room.h"

namespace room_client {

std::shared_ptr<vcam::RemoteVideoTrack> make_remote_video_track(std::string sid,
                                                                rtc::scoped_refptr<webrtc::VideoTrackInterface> track,
                                                                std::shared_ptr<PeerFactory> factory);

}  // namespace room_client
