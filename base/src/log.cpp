/*
 * Filters log records, formats them as lines on standard error, or diverts them into nested
 * captures. One process-wide logger holds the active filter, the colour choice and the innermost
 * capture, all behind its own mutex. Whenever a capture is installed, enabled and write go by that
 * capture's filter alone and store raw records instead of printing. Captures form a stack through
 * their previous pointers: making one pushes it, and destroying one unlinks it wherever it sits.
 * Filter::parse builds a default level plus per-target prefix directives, and Filter::enabled lets
 * the longest matching prefix decide.
 */
#include "quintell/log.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quintell::log {
namespace {

// Two layers of optional: the outer one is empty for an unknown word, the inner one is empty for
// "off". So "OFF" gives a present but empty level, and "loud" gives nothing at all; the match
// ignores case.
std::optional<std::optional<Level>> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "off") return std::optional<Level>{};
  if (lower == "error") return Level::error;
  if (lower == "warn") return Level::warn;
  if (lower == "info") return Level::info;
  if (lower == "debug") return Level::debug;
  if (lower == "trace") return Level::trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The ANSI foreground colour for each level; format_line writes a reset straight after the level
// name, so only the name is coloured.
std::string_view level_colour(Level level) {
  switch (level) {
    case Level::error: return "\x1b[31m";
    case Level::warn: return "\x1b[33m";
    case Level::info: return "\x1b[32m";
    case Level::debug: return "\x1b[34m";
    case Level::trace: return "\x1b[36m";
  }
  return "";
}

// A message's own line feeds start indented further lines; every other control character is
// written escaped, so that no text can start a line of its own, move the cursor or recolour
// the terminal. C1 controls count too: some terminals act on them in their UTF-8 form.
void append_message(std::string& line, std::string_view message) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    auto c = static_cast<unsigned char>(message[i]);
    if (c == '\n') {
      line += "\n    ";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      // Other C0 controls and DEL become two hex digits, so byte 0x1b is written as the four
      // characters \x1b.
      line += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
      line += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(message[++i]));
    } else {
      line += static_cast<char>(c);
    }
  }
}

}  // namespace

// Holds the capture's own filter and records, and links to the capture that was innermost when
// this one was made; records has its own mutex, so reading them never takes the logger's lock.
struct Capture::State {
  mutable std::mutex mutex;
  Filter filter;
  std::vector<Record> records;
  Capture::State* previous = nullptr;
};

namespace {

struct Logger {
  std::mutex mutex;
  Filter filter = Filter::parse(default_filter);
  bool colour = false;
  Capture::State* capture = nullptr;
};

Logger& logger() {
  // Never destroyed: threads nobody joins (libwebrtc's, the camera thread) may still log
  // while the process runs its exit handlers.
  static Logger& instance = *new Logger;
  return instance;
}

// With automatic, colour is on only when standard error is a terminal.
bool colour_for(Style style) {
  switch (style) {
    case Style::always: return true;
    case Style::never: return false;
    case Style::automatic: return isatty(STDERR_FILENO) == 1;
  }
  return false;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "?";
}

// Items are comma-separated, trimmed, and skipped when empty. For example, "warn, net=debug, cam"
// sets the default to warn, adds net at debug and adds cam at trace. Items such as "=info" or
// "net=loud" are dropped without a word.
Filter Filter::parse(std::string_view spec) {
  Filter filter;
  while (!spec.empty()) {
    auto comma = spec.find(',');
    auto item = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        filter.default_ = *level;
      } else {
        // A bare name means "everything from that target".
        filter.directives_.push_back({std::string(item), Level::trace});
      }
      continue;
    }
    auto name = trim(item.substr(0, eq));
    auto level = parse_level(trim(item.substr(eq + 1)));
    if (name.empty() || !level) continue;
    filter.directives_.push_back({std::string(name), *level});
  }
  return filter;
}

// The longest directive name that prefixes the target wins, and among equal lengths the later one
// wins through >=. The match is a plain string prefix, so "net" also covers "network". An empty
// limit ("off") disables every level.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (target.starts_with(d.name) && (!best || d.name.size() >= best->name.size())) best = &d;
  }
  auto limit = best ? best->level : default_;
  return limit && level <= *limit;
}

// Any other text, "auto" included, means automatic.
Style parse_style(std::string_view text) {
  if (text == "always") return Style::always;
  if (text == "never") return Style::never;
  return Style::automatic;
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message, bool colour) {
  // Flooring to whole seconds and then to days splits the system-clock time into a UTC calendar
  // date and a time of day, giving "[YYYY-MM-DDThh:mm:ssZ LEVEL target] message".
  auto secs = std::chrono::floor<std::chrono::seconds>(time);
  auto days = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{secs - days};
  std::string line = fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z ", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (colour) line += level_colour(level);
  // The name is padded to five characters so that targets line up; the colour codes wrap only the
  // name, not the padding.
  line += fmt::format("{:<5}", level_name(level));
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += target;
  line += "] ";
  append_message(line, message);
  line += '\n';
  return line;
}

void configure(Filter filter, Style style) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  l.filter = std::move(filter);
  // Colour is decided here, once, so automatic reflects whether standard error was a terminal at
  // configure time.
  l.colour = colour_for(style);
}

void init_from_env() {
  const char* filter = std::getenv("QUINTELL_LOG");
  const char* style = std::getenv("QUINTELL_LOG_STYLE");
  // Unset variables fall back to default_filter and automatic style.
  configure(Filter::parse(filter ? filter : default_filter), parse_style(style ? style : "auto"));
}

bool enabled(Level level, std::string_view target) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  // While a capture is installed, the logger's own filter is ignored.
  if (l.capture) return l.capture->filter.enabled(level, target);
  return l.filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  // Captured records are kept unformatted and never reach standard error; the locks are always
  // taken logger first, then capture.
  if (auto* c = l.capture) {
    if (!c->filter.enabled(level, target)) return;
    std::lock_guard capture_lock(c->mutex);
    c->records.push_back({level, std::string(target), std::string(message)});
    return;
  }
  if (!l.filter.enabled(level, target)) return;
  // Formatting and writing happen under the logger's lock, so lines from different threads never
  // interleave, and each line is flushed at once.
  auto line = format_line(std::chrono::system_clock::now(), level, target, message, l.colour);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Capture::Capture(std::string_view filter) : state_(new State) {
  state_->filter = Filter::parse(filter);
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  // The new capture becomes the innermost one and remembers the one it hides.
  state_->previous = l.capture;
  l.capture = state_;
}

Capture::~Capture() {
  {
    auto& l = logger();
    std::lock_guard lock(l.mutex);
    // When this capture is not innermost, the capture whose previous points at it is relinked past
    // it, so captures may end in any order.
    if (l.capture == state_) {
      l.capture = state_->previous;
    } else {
      for (auto* c = l.capture; c; c = c->previous)
        if (c->previous == state_) c->previous = state_->previous;
    }
  }
  // The state is deleted only after it is unlinked under the logger's lock, so no later write can
  // reach it.
  delete state_;
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

// Filters a copy of every record by target prefix; the lock is held only inside records().
std::vector<Record> Capture::records(std::string_view target_prefix) const {
  std::vector<Record> out;
  for (auto& r : records())
    if (std::string_view(r.target).starts_with(target_prefix)) out.push_back(r);
  return out;
}

std::vector<std::string> Capture::messages(std::string_view target_prefix) const {
  std::vector<std::string> out;
  for (auto& r : records(target_prefix)) out.push_back(r.message);
  return out;
}

void Capture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->records.clear();
}

}  // namespace quintell::log
