#pragma once
// A camera (`Vcam` with the real room client and a recording sink) against one test room
// server shared by every test of a suite.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "quintell/log.h"
#include "quintell/runtime.h"
#include "room_client/livekit_connector.h"
#include "server_suite.h"
#include "vcam/testing/recording_sink.h"
#include "vcam/vcam.h"

namespace room_client::testing {

class VcamOnTestServer : public ServerSuite {
 protected:
  quintell::log::Capture capture_{"info"};
  quintell::Runtime rt_{4};
  std::shared_ptr<vcam::testing::SinkRecord> record_ = std::make_shared<vcam::testing::SinkRecord>();
  vcam::Vcam vcam_{std::make_unique<vcam::testing::RecordingSink>(record_),
                   make_livekit_connector(rt_.executor(),
                                          {.connect_timeout = std::chrono::seconds(15), .loopback_only = true}),
                   rt_.executor()};
};

}  // namespace room_client::testing
