/*
 * Tests the logging module through its pure parts and its capture. format_line lays out a
 * bracketed header of time, padded level and target, then the message, indenting continuation
 * lines, escaping control characters and colouring only on request. parse_style maps words to a
 * Style, and Filter::parse and enabled are checked against a table of directives. Capture collects
 * the records that pass its filter, with an inner capture taking precedence while it lives. A
 * fixed time point keeps every expected string exact.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "quintell/log.h"

namespace quintell::log {
namespace {

using namespace std::chrono;

// Whole seconds in UTC, so the expected header can spell the time exactly with no fraction.
sys_seconds at_2026_12_16_11_34_31() { return sys_days{year{2026} / 12 / 16} + hours{11} + minutes{34} + seconds{31}; }

TEST(LogLine, HasTimeLevelTargetAndMessage) {
  // The level is padded to five characters before the blank that follows it, so "INFO" is followed
  // by two blanks and "ERROR" by one, keeping targets aligned.
  EXPECT_EQ(format_line(at_2026_12_16_11_34_31(), Level::info, "vcam_core", "vcam: left room", false),
            "[2026-12-16T11:34:31Z INFO  vcam_core] vcam: left room\n");
  EXPECT_EQ(format_line(at_2026_12_16_11_34_31(), Level::error, "quintell_desktop", "x", false),
            "[2026-12-16T11:34:31Z ERROR quintell_desktop] x\n");
}

TEST(LogLine, TimeIsCutToWholeSeconds) {
  // Adding 999 ms still prints the same second, so the time is truncated, not rounded.
  auto time = at_2026_12_16_11_34_31() + milliseconds{999};
  EXPECT_EQ(format_line(time, Level::warn, "t", "m", false), "[2026-12-16T11:34:31Z WARN  t] m\n");
}

TEST(LogLine, FurtherLinesAreIndentedByFourBlanks) {
  // Each line after the first gets four blanks in front, and the whole record ends with exactly
  // one newline.
  EXPECT_EQ(format_line(at_2026_12_16_11_34_31(), Level::warn, "livekit", "first\nsecond\nthird", false),
            "[2026-12-16T11:34:31Z WARN  livekit] first\n    second\n    third\n");
}

TEST(LogLine, ControlCharactersInAMessageAreWrittenEscaped) {
  struct Case {
    // Both fields are string_view; the NUL case below builds its message with an explicit length,
    // since a plain literal would stop at the embedded NUL.
    std::string_view message, written;
  };
  for (auto c : {Case{"a\rforged", "a\\rforged"}, Case{"tab\there", "tab\\there"},
                 Case{"\x1b[31mred", "\\x1b[31mred"}, Case{std::string_view("nul\0byte", 8), "nul\\x00byte"},
                 Case{"bell\x07 del\x7f", "bell\\x07 del\\x7f"}, Case{"csi \xc2\x9b" "2J", "csi \\u{9b}2J"},
                 Case{"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},
                 Case{"line\n[2026-12-16T11:34:31Z ERROR x] forged", "line\n    [2026-12-16T11:34:31Z ERROR x] forged"}}) {
    // The failure message streams the expected text, so a failing case is identifiable in the
    // loop.
    EXPECT_EQ(format_line(at_2026_12_16_11_34_31(), Level::warn, "livekit", c.message, false),
              "[2026-12-16T11:34:31Z WARN  livekit] " + std::string(c.written) + "\n")
        << c.written;
  }
}

TEST(LogLine, ColourOnlyWhenAsked) {
  auto plain = format_line(at_2026_12_16_11_34_31(), Level::warn, "t", "m", false);
  auto coloured = format_line(at_2026_12_16_11_34_31(), Level::warn, "t", "m", true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // Only the level is wrapped in an escape sequence and a reset, with its padding blank inside,
  // and the rest of the line stays plain.
  EXPECT_NE(coloured.find("\x1b[33mWARN \x1b[0m t] m\n"), std::string::npos) << coloured;
}

TEST(LogStyle, ParsesTheThreeWordsAndFallsBackToAutomatic) {
  EXPECT_EQ(parse_style("always"), Style::always);
  EXPECT_EQ(parse_style("never"), Style::never);
  EXPECT_EQ(parse_style("auto"), Style::automatic);
  // An unrecognised word is not an error: it falls back to automatic.
  EXPECT_EQ(parse_style("sometimes"), Style::automatic);
}

struct FilterCase {
  std::string_view filter;
  Level level;
  std::string_view target;
  bool enabled;
};

TEST(LogFilter, Table) {
  // The swapped-order pair of vcam_core rows gives the same answer both ways, so the longest
  // matching name wins, not the last directive. An unknown level like "loud" does not fail the
  // parse, and the bare level still applies to the other targets.
  const FilterCase cases[] = {
      // The default: info everywhere, warnings only from the room client and libwebrtc.
      {default_filter, Level::info, "quintell_desktop", true},
      {default_filter, Level::debug, "quintell_desktop", false},
      {default_filter, Level::info, "vcam_core::sink::windows", true},
      {default_filter, Level::info, "livekit", false},
      {default_filter, Level::warn, "livekit", true},
      {default_filter, Level::info, "livekit_signal", false},  // begins with "livekit"
      {default_filter, Level::info, "libwebrtc", false},
      {default_filter, Level::error, "libwebrtc", true},
      // A bare level sets every target.
      {"warn", Level::warn, "vcam_core", true},
      {"warn", Level::info, "vcam_core", false},
      {"trace", Level::trace, "anything", true},
      {"DEBUG", Level::debug, "anything", true},
      // name=level for targets that begin with the name; the longest match wins.
      {"info,vcam_core=debug", Level::debug, "vcam_core::sink::windows", true},
      {"info,vcam_core=debug", Level::debug, "quintell_desktop", false},
      {"vcam_core=debug,vcam_core::sink=error", Level::warn, "vcam_core::sink::windows", false},
      {"vcam_core::sink=error,vcam_core=debug", Level::warn, "vcam_core::sink::windows", false},
      {"vcam_core::sink=error,vcam_core=debug", Level::debug, "vcam_core", true},
      {"error,livekit=trace", Level::trace, "livekit", true},
      // Directives only: targets that no directive names are off.
      {"vcam_core=info", Level::error, "quintell_desktop", false},
      // "off" silences, as a bare level or for one name.
      {"off", Level::error, "vcam_core", false},
      {"info,livekit=off", Level::error, "livekit", false},
      {"info,livekit=off", Level::info, "vcam_core", true},
      // White space around directives and unknown levels are tolerated.
      {" warn , vcam_core = info ", Level::info, "vcam_core", true},
      {"warn,vcam_core=loud", Level::info, "vcam_core", false},
  };
  for (const auto& c : cases) {
    // The streamed message names the filter, level and target, so a failing row can be told apart.
    EXPECT_EQ(Filter::parse(c.filter).enabled(c.level, c.target), c.enabled)
        << "filter \"" << c.filter << "\", " << level_name(c.level) << " from " << c.target;
  }
}

TEST(LogCapture, TakesRecordsThatPassItsFilterAndNests) {
  // Made with no filter argument, and it collects nothing while the inner capture lives.
  Capture outer;
  {
    Capture inner("warn");
    // The braces are replaced by the arguments, which is what messages() returns below.
    info("vcam_core", "vcam: joined room {}", "r1");
    warn("vcam_core", "vcam: disconnected: {}", "RoomDeleted");
    EXPECT_EQ(inner.messages("vcam_core"), std::vector<std::string>{"vcam: disconnected: RoomDeleted"});
  }
  info("vcam_core", "after");
  // Only "after" reached the outer capture: the two records logged while inner was alive went to
  // inner alone, and the info that inner's warn filter refused was not passed on to outer either.
  EXPECT_EQ(outer.records(), (std::vector<Record>{{Level::info, "vcam_core", "after"}}));
}

}  // namespace
}  // namespace quintell::log
