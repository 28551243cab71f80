/*
 * Parses an RFC 3339 date-time (YYYY-MM-DDThh:mm:ss, an optional fraction, then Z or ±hh:mm) into
 * a UTC Timestamp. Fields are read at fixed offsets, ranges are checked with std::chrono calendar
 * types, and the offset is subtracted to reach UTC.
 */
#include <fmt/format.h>

#include "updater/release_info.h"

namespace quintell::updater {
namespace {

// Reads `count` digits at `pos`; false when any is missing.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// False also when pos is past the end, so a string cut short fails at the first missing separator.
bool expect(std::string_view s, std::size_t pos, std::string_view chars) {
  return pos < s.size() && chars.find(s[pos]) != std::string_view::npos;
}

}  // namespace

Result<Timestamp> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || !expect(s, 4, "-") || !digits(s, 5, 2, month) || !expect(s, 7, "-") ||
      !digits(s, 8, 2, day))
    return fail("expected a date as YYYY-MM-DD");
  if (!expect(s, 10, "Tt")) return fail("expected 'T' between the date and the time");
  if (!digits(s, 11, 2, hour) || !expect(s, 13, ":") || !digits(s, 14, 2, minute) || !expect(s, 16, ":") ||
      !digits(s, 17, 2, second))
    return fail("expected a time as hh:mm:ss");

  year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                      std::chrono::day{static_cast<unsigned>(day)}};
  // The month is tested on its own so its message differs from a bad day. date.ok() then catches
  // days such as 2023-02-30.
  if (!date.month().ok()) return fail("the month is out of range");
  if (!date.ok()) return fail("the day is out of range");
  if (hour > 23) return fail("the hour is out of range");
  if (minute > 59) return fail("the minute is out of range");
  // 60 is a leap second; the time point has no room for it and keeps the second before.
  if (second > 60) return fail("the second is out of range");

  std::size_t pos = 19;
  microseconds fraction{0};
  if (expect(s, pos, ".")) {
    ++pos;
    std::size_t start = pos;
    long long micros = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Only the first six fraction digits count; later ones are read and dropped, which truncates
      // to microseconds.
      if (pos - start < 6) micros = micros * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return fail("expected digits after the decimal point");
    // Short fractions are scaled up: ".5" reads 5, becomes 500000, and so means 500000
    // microseconds.
    for (auto n = pos - start; n < 6; ++n) micros *= 10;
    fraction = microseconds{micros};
  }

  minutes offset{0};
  if (expect(s, pos, "Zz")) {
    ++pos;
  } else if (expect(s, pos, "+-")) {
    bool negative = s[pos] == '-';
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || !expect(s, pos + 3, ":") || !digits(s, pos + 4, 2, om))
      return fail("expected an offset as +hh:mm");
    if (oh > 23 || om > 59) return fail("the offset is out of range");
    // Example: "+02:00" gives +120 minutes and "-05:30" gives -330 minutes. Offsets up to 23:59
    // either way are accepted.
    offset = minutes{(negative ? -1 : 1) * (oh * 60 + om)};
    pos += 6;
  } else {
    return fail("expected 'Z' or an offset after the time");
  }
  if (pos != s.size()) return fail("unexpected text after the date-time");

  // A leap second of 60 is clamped to 59 here. Subtracting the offset turns local time into UTC:
  // 10:00:00+02:00 becomes 08:00:00Z.
  auto local = sys_days{date} + hours{hour} + minutes{minute} + seconds{std::min(second, 59)} + fraction;
  return Timestamp{local - offset};
}

}  // namespace quintell::updater
