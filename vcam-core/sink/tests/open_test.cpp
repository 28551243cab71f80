// Opening the camera: the driver library beside the executable, its exports, the camera, and
// what stays loaded when a step fails.
#include <gtest/gtest.h>

#include "quintell/log.h"
#include "test_driver.h"
#include "vcam/testing/scripted_room.h"
#include "vcam/driver_sink.h"
#include "vcam/sink/driver_camera_sink.h"
#include "vcam/sink/placeholder.h"

namespace vcam::sink {
namespace {

using testing::CallLog;
using testing::TestDriver;
using testing::stop_camera_thread;
using testing::test_directory;
namespace fs = std::filesystem;

// A fresh directory under the system temp directory, named with the process id so that test
// processes running side by side never share one; it holds no driver library, and everything in it
// is removed when the value goes out of scope.
struct EmptyDir {
  EmptyDir() : path(fs::temp_directory_path() / ("no-driver-" + std::to_string(::getpid()))) { fs::create_directories(path); }
  ~EmptyDir() { fs::remove_all(path); }
  fs::path path;
};

// The first take empties whatever earlier tests left in the log. Only the load is recorded: with
// no library loaded there is nothing to resolve and nothing to unload, so no "unload" entry
// appears. The error text is the full path, then ": ", then the loader's own message, and it
// carries no cause.
TEST(OpenCameraSink, WithNoLibraryBesideTheExecutableNamesThePathAndTheLoaderError) {
  EmptyDir dir;
  CallLog::take();
  auto sink = DriverCameraSink::open(dir.path, CallLog::recording);
  ASSERT_FALSE(sink);
  const std::string prefix = "could not load " + (dir.path / "libquintell_camera.so").string() + ": ";
  EXPECT_TRUE(sink.error().text().starts_with(prefix)) << sink.error().text();
  EXPECT_NE(sink.error().text().find("No such file"), std::string::npos) << sink.error().text();
  EXPECT_FALSE(sink.error().cause);
  EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"load libquintell_camera.so"}));
}

// The build-defined directory holds a library that exports scCreateCamera but not scSendFrame.
// Exports are resolved in a fixed order, so the failure on scSendFrame stops the lookup before
// scDeleteCamera. The "0 creates, 0 deletes" counts show that this library still answers
// scTestCallCount. library_loaded then checks that the unload really dropped the file from the
// process.
TEST(OpenCameraSink, ALibraryWithoutScSendFrameIsUnloadedAndNothingAfterItIsLookedUp) {
  const fs::path dir = QUINTELL_DRIVER_WITHOUT_SEND_DIR;
  CallLog::take();
  auto sink = DriverCameraSink::open(dir, CallLog::recording);
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().text(), "dlsym failed");
  ASSERT_TRUE(sink.error().cause);
  EXPECT_NE(sink.error().cause->text().find("scSendFrame"), std::string::npos);
  EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"load libquintell_camera.so", "resolve scCreateCamera",
                                                       "resolve scSendFrame", "unload after 0 creates, 0 deletes"}));
  EXPECT_FALSE(testing::library_loaded(dir / "libquintell_camera.so"));
}

// The TestDriver keeps the library loaded, so the counts read before opening are still valid when
// the sink unloads its copy. Refusal is turned off right after the open so that later tests get a
// camera. All three exports are resolved before the create is tried, and the delete count in the
// unload entry is unchanged, so the refused camera is never deleted.
TEST(OpenCameraSink, ARefusedCameraIsNeverDeletedAndTheLibraryIsUnloaded) {
  TestDriver driver;
  const long creates = driver.calls("scCreateCamera");
  const long deletes = driver.calls("scDeleteCamera");
  driver.refuse_camera(true);
  CallLog::take();
  auto sink = DriverCameraSink::open(test_directory(), CallLog::recording);
  driver.refuse_camera(false);

  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().text(), "Pelmora Camera is already in use by another Pelmora window");
  EXPECT_EQ(driver.calls("scCreateCamera"), creates + 1);
  EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"load libquintell_camera.so", "resolve scCreateCamera",
                                                       "resolve scSendFrame", "resolve scDeleteCamera",
                                                       "unload after " + std::to_string(creates + 1) + " creates, " +
                                                           std::to_string(deletes) + " deletes"}));
}

TEST(OpenCameraSink, OpensTheDriverBesideTheExecutableAndFeedsItThePlaceholder) {
  TestDriver driver;
  const long deletes = driver.calls("scDeleteCamera");
  quintell::log::Capture capture;
  auto sink = open_camera_sink();
  ASSERT_TRUE(sink) << sink.error().text();
  EXPECT_EQ(capture.messages("vcam_core::sink::linux"),
            (std::vector<std::string>{"vcam: Pelmora Camera (libquintell_camera.so) open"}));

  // Two more sends are needed, not one: a send may already be under way with an older frame, and
  // only the second is sure to have started after the sink opened.
  ASSERT_TRUE(driver.wait_for_sends(driver.sends() + 2));
  EXPECT_EQ(driver.last_frame(), decode_placeholder());

  // Destroying the sink leaves the thread running with its camera.
  auto slot = static_cast<DriverCameraSink&>(**sink).slot();
  // Destroying the sink object does not end the camera thread. Two further sends and an unchanged
  // delete count show that it keeps its camera and keeps sending.
  sink->reset();
  const long sends = driver.sends();
  ASSERT_TRUE(driver.wait_for_sends(sends + 2));
  EXPECT_EQ(driver.calls("scDeleteCamera"), deletes);

  // The thread ends only once the slot lock is broken, and it deletes its camera on the way out.
  stop_camera_thread(slot);
  ASSERT_TRUE(driver.wait_for_calls("scDeleteCamera", deletes + 1));
}

TEST(OpenCameraSink, AStoppedThreadDeletesTheCameraThenUnloadsTheLibrary) {
  TestDriver driver;
  CallLog::take();
  auto sink = DriverCameraSink::open(test_directory(), CallLog::recording);
  ASSERT_TRUE(sink) << sink.error().text();
  // Waiting for one send makes sure the camera exists, so the counts taken next already include
  // its create.
  ASSERT_TRUE(driver.wait_for_sends(driver.sends() + 1));
  const long creates = driver.calls("scCreateCamera");
  const long deletes = driver.calls("scDeleteCamera");

  stop_camera_thread((*sink)->slot());
  std::vector<std::string> calls;
  // The unload happens on the camera thread after it ends, so the log is polled. Each take empties
  // the log, which is why the entries are gathered into calls until the last one is the unload.
  // The expected delete count is one higher at unload time, so the delete comes before the unload.
  ASSERT_TRUE(vcam::testing::eventually([&] {
    std::ranges::move(CallLog::take(), std::back_inserter(calls));
    return !calls.empty() && calls.back().starts_with("unload");
  }));
  EXPECT_EQ(calls, (std::vector<std::string>{"load libquintell_camera.so", "resolve scCreateCamera",
                                             "resolve scSendFrame", "resolve scDeleteCamera",
                                             "unload after " + std::to_string(creates) + " creates, " +
                                                 std::to_string(deletes + 1) + " deletes"}));
}

}  // namespace
}  // namespace vcam::sink
