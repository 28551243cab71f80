#include "webrtc_log.h"

#include <rtc_base/logging.h>

#include <mutex>
#include <string_view>

#include "quintell/log.h"

namespace room_client {
namespace {

constexpr std::string_view target = "libwebrtc";

// Lines that libwebrtc writes at warning level although nothing is wrong.
bool is_notice(std::string_view message) {
  // Its counters of blocking thread hops are profiling notes.
  if (message.find("): Blocking ") != std::string_view::npos) return true;
  // Every video receive stream announces which frame buffer it was built with.
  if (message.ends_with("): Using FrameBuffer3")) return true;
  // Closing a connection stops its receivers before their streams, so a frame decoded in
  // between finds no renderer and is dropped, as a close should drop it.
  if (message.ends_with("): VideoReceiveStreamInterface not connected to a VideoSink.")) return true;
  // For the same reason, a packet the server sent before it heard of the close finds its
  // receiver gone; seen at a leave on a busy machine.
  if (message.find("): Failed to demux RTP packet: ") != std::string_view::npos) return true;
  return false;
}

class LogRoute final : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override { write(message, rtc::LS_INFO); }
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override { write(message, severity); }
  void OnLogMessage(absl::string_view message, rtc::LoggingSeverity severity) override {
    write(std::string_view(message.data(), message.size()), severity);
  }

 private:
  static void write(std::string_view message, rtc::LoggingSeverity severity) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    using quintell::log::Level;
    if (is_notice(message)) severity = rtc::LS_VERBOSE;
    Level level = severity >= rtc::LS_ERROR     ? Level::error
                  : severity == rtc::LS_WARNING ? Level::warn
                  : severity == rtc::LS_INFO    ? Level::info
                                                : Level::trace;
    if (quintell::log::enabled(level, target)) quintell::log::write(level, target, message);
  }
};

// libwebrtc formats a line only when some sink wants its severity, so ask only for what our
// filter would let through.
rtc::LoggingSeverity wanted_severity() {
  using quintell::log::Level;
  if (quintell::log::enabled(Level::trace, target)) return rtc::LS_VERBOSE;
  if (quintell::log::enabled(Level::info, target)) return rtc::LS_INFO;
  if (quintell::log::enabled(Level::warn, target)) return rtc::LS_WARNING;
  return rtc::LS_ERROR;
}

}  // namespace

void route_webrtc_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed: libwebrtc's threads are not joined at exit and may still log.
    auto* route = new LogRoute;
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    rtc::LogMessage::SetLogToStderr(false);
    rtc::LogMessage::AddLogToStream(route, wanted_severity());
  });
}

}  // namespace room_client
