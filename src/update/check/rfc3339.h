#pragma once
// RFC 3339 timestamps: "2024-01-02T03:04:05.12+01:00".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kalvoren::update {

// A local date and time with its offset from UTC, as written.
struct DateTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;  // 60 for a leap second
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC

  bool operator==(const DateTime&) const = default;
};

// Parses a full date-time ("T", "t" or a space between date and time; "Z", "z" or an offset).
// Checks the calendar: month lengths, leap years, a leap second only at the end of a UTC day.
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

// YYYY-MM-DDTHH:MM:SS[.fraction without trailing zeros](Z|+HH:MM|-HH:MM). A time whose year
// does not fit four digits, or whose offset has seconds, cannot be written.
std::expected<std::string, std::string> format_rfc3339(const DateTime& time);

}  // namespace kalvoren::update
