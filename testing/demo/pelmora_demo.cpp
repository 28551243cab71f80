// The camera's main job from a terminal: joins a LiveKit room with the real room client, feeds
// the persona's video to the camera driver installed beside this executable, and prints every
// camera status as a JSON line until its time is up or it is asked to stop.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "quintell/log.h"
#include "quintell/runtime.h"
#include "room_client/livekit_connector.h"
#include "vcam/driver_sink.h"
#include "vcam/vcam.h"

namespace {

constexpr std::string_view log_target = "quintell_desktop";

struct Arguments {
  std::string url;
  std::string token;
  int seconds = 0;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  if (argc != 4) return std::nullopt;
  Arguments args{argv[1], argv[2], 0};
  std::string_view seconds = argv[3];
  auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), args.seconds);
  if (ec != std::errc{} || end != seconds.data() + seconds.size() || args.seconds <= 0) return std::nullopt;
  return args;
}

// As start-up does it: a camera that cannot be opened leaves the rest working, frames discarded.
std::unique_ptr<vcam::CameraSink> open_sink() {
  auto sink = vcam::open_camera_sink();
  if (sink) return std::move(*sink);
  quintell::log::error(log_target, "virtual camera unavailable: {}", sink.error().text());
  return std::make_unique<vcam::NullCameraSink>();
}

quintell::Task<void> print_statuses(vcam::StatusReceiver statuses) {
  // Starting re-sends idle on its way: only a status that differs from the last one is news.
  vcam::VcamStatus last = statuses.current();
  // Not `while (co_await statuses.changed())` around a one-line print: g++ 12.2 built that
  // loop into a frame that crashed on its first wake-up.
  for (;;) {
    const bool open = co_await statuses.changed();
    if (!open) co_return;
    vcam::VcamStatus now = statuses.current();
    if (now == last) continue;
    fmt::print("{}\n", now.to_json());
    std::fflush(stdout);
    last = std::move(now);
  }
}

// Returns when `seconds` have passed or one of `signals` arrived.
void wait_for_stop(const sigset_t& signals, int seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec timeout{static_cast<std::time_t>(whole.count()), static_cast<long>((left - whole).count())};
    int signal = sigtimedwait(&signals, nullptr, &timeout);
    if (signal > 0) {
      quintell::log::info(log_target, "demo: {} received, leaving", signal == SIGINT ? "SIGINT" : "SIGTERM");
      return;
    }
    if (errno != EINTR) return;  // EAGAIN: the time is up
  }
}

int run(const Arguments& args, const sigset_t& signals) {
  quintell::Runtime rt{4};
  quintell::TaskHandle printer;
  int exit_code = 0;
  {
    vcam::Vcam camera{open_sink(), room_client::make_livekit_connector(rt.executor(), {.loopback_only = true}),
                      rt.executor()};
    printer = quintell::spawn(rt.executor(), print_statuses(camera.subscribe_status()));

    auto started = rt.block_on(camera.start(args.url, args.token));
    if (started) {
      wait_for_stop(signals, args.seconds);
      rt.block_on(camera.leave_room());
    } else {
      quintell::log::error(log_target, "demo: {}", started.error().text());
      exit_code = 1;
    }
  }
  // The printer ends once the status channel has closed with the camera, after its last line.
  printer.wait_finished(std::chrono::seconds(5));
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  quintell::log::init_from_env();
  auto args = parse_arguments(argc, argv);
  if (!args) {
    fmt::print(stderr, "usage: pelmora-demo WS_URL TOKEN SECONDS\n");
    return 2;
  }
  // Blocked before any thread starts, so every thread inherits the mask and only the wait
  // below takes these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return run(*args, signals);
}
