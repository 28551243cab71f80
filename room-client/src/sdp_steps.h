#pragma once
// libwebrtc's description steps as awaitable operations: each completes on the awaiting task's
// executor with libwebrtc's verdict, or with an error when libwebrtc drops the request.
#include <api/jsep.h>
#include <api/peer_connection_interface.h>

#include <memory>

#include "quintell/error.h"
#include "quintell/runtime.h"

namespace room_client {

quintell::Task<quintell::Result<void>> set_remote_description(webrtc::PeerConnectionInterface& pc,
                                                              std::unique_ptr<webrtc::SessionDescriptionInterface> desc);
quintell::Task<quintell::Result<std::unique_ptr<webrtc::SessionDescriptionInterface>>> create_answer(
    webrtc::PeerConnectionInterface& pc);
quintell::Task<quintell::Result<void>> set_local_description(webrtc::PeerConnectionInterface& pc,
                                                             std::unique_ptr<webrtc::SessionDescriptionInterface> desc);

}  // namespace room_client
