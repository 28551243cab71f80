#pragma once
// The LiveKit room client: joins rooms as a subscriber and reports them through the camera
// core's room interface.
#include <chrono>
#include <memory>
#include <string>

#include "quintell/runtime.h"
#include "room_client/reconnect_policy.h"
#include "vcam/room.h"

namespace room_client {

struct LiveKitOptions {
  // Bound on a whole connect: address look-up, TCP, TLS, upgrade, join answer and the media
  // connection. Past it the connect fails with a time-out and its session ends.
  std::chrono::milliseconds connect_timeout{15'000};
  // Bound on Room::close: the leave, the closing handshake and the end of the session. Past it
  // the session is ended without them.
  std::chrono::milliseconds close_timeout{5'000};
  // Gather ICE candidates on loopback interfaces only, for a server on the same machine.
  bool loopback_only = false;
  // Name servers for the address look-up, "ip:port" separated by commas; empty: the system's.
  std::string name_servers{};
  // How a lost connection is taken up again; tests shorten it.
  ReconnectPolicy reconnect{};
};

// The session tasks run on `executor`; libwebrtc's threads start with the first connect and
// live as long as the connector or any room it made.
std::shared_ptr<vcam::RoomConnector> make_livekit_connector(quintell::Executor executor,
                                                          LiveKitOptions options = {});

}  // namespace room_client
