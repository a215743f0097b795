/*
 * Checks the parser and the writer for RFC 3339 times. The parser yields a `DateTime` that keeps
 * the local fields and the offset in seconds, and the writer turns it back into one normal form.
 * The tests cover the round trip, refused texts with their exact reasons, and values that have no
 * written form.
 */
#include <gtest/gtest.h>

#include "update/check/rfc3339.h"

namespace kalvoren::update {
namespace {

TEST(UpdateRfc3339, ParsesAndWritesBack) {
  // Different spellings end in one form: `T` and `Z` in upper case, a zero offset as `Z`, and a
  // fraction without trailing zeros, cut to nine digits. `15:59:60-08:00` is accepted because it
  // is 23:59:60 in UTC, where a leap second belongs.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-01-02T03:04:05.120+01:00", "2024-01-02T03:04:05.12+01:00"},
      {"2024-01-02T03:04:05+00:00", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05-00:00", "2024-01-02T03:04:05Z"},
      {"2024-01-02t03:04:05z", "2024-01-02T03:04:05Z"},
      {"2024-01-02 03:04:05Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.000Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.000000001Z", "2024-01-02T03:04:05.000000001Z"},
      {"2024-01-02T03:04:05.1234567891234Z", "2024-01-02T03:04:05.123456789Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"0000-01-01T00:00:00-23:59", "0000-01-01T00:00:00-23:59"},
      {"9999-12-31T23:59:59.999999999+23:59", "9999-12-31T23:59:59.999999999+23:59"},
      {"1998-12-31T23:59:60Z", "1998-12-31T23:59:60Z"},
      {"1990-12-31T15:59:60-08:00", "1990-12-31T15:59:60-08:00"},
      {"2024-01-02T03:04:05+05:30", "2024-01-02T03:04:05+05:30"},
  };
  for (const auto& [text, written] : cases) {
    SCOPED_TRACE(text);
    const auto t = parse_rfc3339(text);
    ASSERT_TRUE(t) << t.error();
    const auto out = format_rfc3339(*t);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, written);
  }
  const auto t = *parse_rfc3339("2024-01-02T03:04:05.120-01:30");
  // The sign covers the minutes as well: `-01:30` is -(3600 + 1800) = -5400 seconds.
  EXPECT_EQ(t, (DateTime{2024, 1, 2, 3, 4, 5, 120'000'000, -5400}));
}

TEST(UpdateRfc3339, ChecksTheCalendarAndTheSyntax) {
  // The year 1900 divides by 100 but not by 400, so it has no 29 February, unlike 2000 in the test
  // above. `23:59:60+01:00` fails because it is 22:59:60 in UTC.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-02-30T00:00:00Z", "day is out of range for the month"},
      {"2023-02-29T00:00:00Z", "day is out of range for the month"},
      {"1900-02-29T00:00:00Z", "day is out of range for the month"},
      {"2024-04-31T00:00:00Z", "day is out of range for the month"},
      {"2024-00-10T00:00:00Z", "month is out of range"},
      {"2024-13-10T00:00:00Z", "month is out of range"},
      {"2024-01-00T00:00:00Z", "day is out of range for the month"},
      {"2024-01-01T24:00:00Z", "hour is out of range"},
      {"2024-01-01T00:60:00Z", "minute is out of range"},
      {"2024-01-01T00:00:61Z", "second is out of range"},
      {"2024-01-01T12:00:60Z", "leap second outside the last minute of a UTC day"},
      {"2024-01-01T23:59:60+01:00", "leap second outside the last minute of a UTC day"},
      {"2024-01-01T00:00:00+24:00", "offset is out of range"},
      {"2024-01-01T00:00:00+01:60", "offset is out of range"},
      {"2024-01-01T00:00:00", "premature end of input: the offset is missing"},
      {"2024-01-01", "premature end of input: the time is missing"},
      {"2024-01-01X00:00:00Z", "invalid character between date and time, expected 'T'"},
      {"2024-01-01T00:00:00.Z", "a fraction of a second needs at least one digit"},
      {"2024-01-01T00:00:00+0100", "invalid character, expected ':'"},
      {"2024-01-01T00:00:00ZZ", "trailing input after the offset"},
      {"24-01-01T00:00:00Z", "invalid character where a digit was expected"},
      {"2024-1-01T00:00:00Z", "invalid character where a digit was expected"},
      {"", "premature end of input"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    const auto t = parse_rfc3339(text);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), reason);
  }
}

TEST(UpdateRfc3339, TimesThatCannotBeWrittenFail) {
  // These values are built directly because the accepted syntax cannot express them: it has four
  // year digits and an offset in hours and minutes. An offset of 3630 seconds is 1 hour and 30
  // seconds, which `+hh:mm` would have to round.
  const DateTime cases[] = {
      {10000, 1, 1, 0, 0, 0, 0, 0},     // a fifth digit in the year
      {2024, 1, 1, 0, 0, 0, 0, 3630},   // an offset with seconds
      {2024, 1, 1, 0, 0, 0, 0, -45},
  };
  for (const auto& t : cases) {
    const auto out = format_rfc3339(t);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Failed to format date");
  }
  EXPECT_EQ(*format_rfc3339({9999, 1, 1, 0, 0, 0, 0, 3600}), "9999-01-01T00:00:00+01:00");
}

}  // namespace
}  // namespace kalvoren::update
