#pragma once

namespace room_client {

// Sends libwebrtc's own log into ours under the target "libwebrtc" and stops it writing to
// standard error. libwebrtc keeps one sink list per process, so this installs once.
void route_webrtc_log();

}  // namespace room_client
