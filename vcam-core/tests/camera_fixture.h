/*
 * Wires a Vcam to a recording sink, a scripted room connector and a manual clock on a four-thread
 * runtime, and captures log lines. Members are built in declaration order, so vcam comes last and
 * is destroyed first, before the runtime, clock, connector and record it uses.
 */
#pragma once
// A Vcam on a scripted room, a recording sink and a manual clock, with a log capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "quintell/log.h"
#include "quintell/runtime.h"
#include "vcam/testing/manual_clock.h"
#include "vcam/testing/recording_sink.h"
#include "vcam/testing/scripted_room.h"
#include "vcam/vcam.h"

namespace vcam::testing {

class CameraTest : public ::testing::Test {
 protected:
  quintell::Runtime rt{4};
  quintell::log::Capture capture;
  std::shared_ptr<SinkRecord> record = std::make_shared<SinkRecord>();
  std::shared_ptr<ScriptedRoomConnector> rooms = std::make_shared<ScriptedRoomConnector>();
  ManualClock clock;
  Vcam vcam{std::make_unique<RecordingSink>(record), rooms, rt.executor(), clock.function()};

  quintell::Result<void> start() { return rt.block_on(vcam.start("ws://127.0.0.1:7880", "token-1")); }
  void leave() { rt.block_on(vcam.leave_room()); }

  std::shared_ptr<ScriptedRoom> join() {
    auto started = start();
    // EXPECT is used rather than ASSERT because the function returns a value. After a failed
    // start, the test gets whatever room was made last, which may be null.
    EXPECT_TRUE(started) << started.error().message;
    return rooms->last_room();
  }

  std::vector<std::string> core_log() const { return capture.messages("vcam_core"); }
  // Counts exact matches among vcam_core messages only.
  std::size_t logged(const std::string& line) const { return std::ranges::count(core_log(), line); }
  // Waits until `line` has been logged `times` times.
  bool wait_logged(const std::string& line, std::size_t times = 1) const {
    return eventually([&] { return logged(line) >= times; });
  }
  bool wait_status(const VcamStatus& status) const {
    return eventually([&] { return vcam.current_status() == status; });
  }
};

}  // namespace vcam::testing
