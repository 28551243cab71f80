// The single-instance guard with and without a session bus.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "gui_app.h"
#include "page_server.h"
#include "quintell/testing/eventually.h"

namespace quintell::shell::testing {
namespace {

using quintell::testing::eventually;

// Runs the second-launch probe with `args` in /tmp; its exit code.
int second_launch(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(QUINTELL_INSTANCE_PROBE)};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = -1;
  if (!g_spawn_sync("/tmp", argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status, nullptr))
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, AFailedSetupEndsTheProgramWithItsText) {
  const char* argv[] = {QUINTELL_INSTANCE_PROBE, "--fail-setup", nullptr};
  int status = -1;
  char* err = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                           &err, &status, nullptr));
  std::string text = err ? err : "";
  g_free(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
  EXPECT_NE(text.find("Failed to setup app: error encountered during setup hook: no window\n"), std::string::npos) << text;
}

void expect_second_launch_reaches_the_first() {
  std::mutex mutex;
  std::vector<std::string> args;
  std::string cwd;
  int code = -1;
  Builder builder;
  builder.single_instance([&](const App&, std::vector<std::string> a, std::string dir) {
    std::lock_guard lock(mutex);
    args = std::move(a);
    cwd = std::move(dir);
  });
  run_page(std::move(builder), 0, {.label = "main", .url = "quintell://localhost/", .title = "first"},
           [&](const App&, gtk::GtkBackend&) {
             code = second_launch({"--help", "a file"});
             eventually([&] {
               std::lock_guard lock(mutex);
               return !args.empty();
             });
           });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(args, (std::vector<std::string>{QUINTELL_INSTANCE_PROBE, "--help", "a file"}));
  EXPECT_EQ(cwd, "/tmp");
}

TEST(SingleInstance, ASecondLaunchEndsWithZeroAndHandsItsLaunchToTheRunningOne) {
  expect_second_launch_reaches_the_first();
  // Alone, the probe becomes the instance and ends with its own code.
  EXPECT_EQ(second_launch({}), 3);
}

TEST(SingleInstance, WithoutASessionBusALockAndASocketDoTheSame) {
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  char runtime[] = "/tmp/shell-instance-XXXXXX";
  ASSERT_TRUE(mkdtemp(runtime));
  g_setenv("XDG_RUNTIME_DIR", runtime, TRUE);
  expect_second_launch_reaches_the_first();
  EXPECT_EQ(second_launch({}), 3);
}

// A local client on the guard's socket that sends a byte now and then: the main loop goes on
// meanwhile, and the client is cut off once the bound for the whole message has run out.
TEST(SingleInstance, WithoutASessionBusASlowSenderHoldsNothingUp) {
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  char runtime[] = "/tmp/shell-instance-XXXXXX";
  ASSERT_TRUE(mkdtemp(runtime));
  g_setenv("XDG_RUNTIME_DIR", runtime, TRUE);
  const std::string socket_path = std::string(runtime) + "/io.quintell.desktop.socket";

  std::atomic<bool> launched = false;
  std::atomic<bool> cut_off = false;
  std::chrono::steady_clock::duration slowest{};
  Builder builder;
  builder.single_instance([&](const App&, auto, auto) { launched = true; });
  run_page(std::move(builder), 0, {.label = "main", .url = "quintell://localhost/", .title = "first"},
           [&](const App&, gtk::GtkBackend& backend) {
             int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
             ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             // The client's own pace, for at most 15 s: one byte every 300 ms until it is cut off.
             std::thread dribble([&] {
               for (int i = 0; i < 50 && !cut_off; ++i) {
                 if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) cut_off = true;
                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
               }
             });
             for (int i = 0; i < 5; ++i) {
               const auto asked = std::chrono::steady_clock::now();
               EXPECT_TRUE(backend.on_main([] { return true; }).value_or(false));
               slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
             }
             EXPECT_TRUE(eventually([&] { return cut_off.load(); }, std::chrono::seconds(12)));
             dribble.join();
             close(fd);
           });
  // Without the loop held up, a main-thread call takes milliseconds; held by the reader, it
  // waited as long as the client kept sending.
  EXPECT_LT(slowest, std::chrono::seconds(5));
  EXPECT_TRUE(cut_off);
  EXPECT_FALSE(launched);
}

}  // namespace
}  // namespace quintell::shell::testing
