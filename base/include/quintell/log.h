#pragma once
// The process-wide logger: one line a record on standard error, filtered by target.
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintell::log {

enum class Level { error = 1, warn, info, debug, trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

// "info,livekit=warn": a bare level for every target, name=level for targets beginning
// with name; of several matching names the longest wins. Unknown directives are ignored.
class Filter {
 public:
  static Filter parse(std::string_view spec);
  bool enabled(Level level, std::string_view target) const;

 private:
  std::optional<Level> default_;  // empty: "off"
  struct Directive {
    std::string name;
    std::optional<Level> level;
  };
  std::vector<Directive> directives_;
};

inline constexpr std::string_view default_filter = "info,livekit=warn,libwebrtc=warn";

enum class Style { automatic, always, never };
Style parse_style(std::string_view text);  // anything unknown is automatic

// "[2026-12-16T11:34:31Z INFO  vcam_core] message\n", further lines indented by four blanks.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message, bool colour);

// Reads QUINTELL_LOG and QUINTELL_LOG_STYLE and installs the logger. Call once, early.
void init_from_env();
void configure(Filter filter, Style style);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void emit(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(Level::error, target, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(Level::warn, target, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(Level::info, target, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(Level::debug, target, f, std::forward<A>(a)...); }
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(Level::trace, target, f, std::forward<A>(a)...); }

struct Record {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const Record&) const = default;
};

// For tests: while alive, records that pass the filter go to this capture instead of
// standard error. Captures nest; the newest one receives. Thread-safe.
class Capture {
 public:
  explicit Capture(std::string_view filter = "trace");
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Records whose target begins with `target_prefix`.
  std::vector<Record> records(std::string_view target_prefix) const;
  std::vector<std::string> messages(std::string_view target_prefix) const;
  void clear();

  struct State;

 private:
  State* state_;
};

}  // namespace quintell::log
