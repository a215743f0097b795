/*
 * Reads timestamps into DateTime and writes them back as text. The parser walks the text once from
 * left to right, its helpers sharing one position and one error text, and checks the date and time
 * against the calendar only after the whole form has matched. The local time and its offset stay
 * side by side and are not folded into UTC, so writing gives back the offset that was read.
 */
#include "update/check/rfc3339.h"

#include <cstdio>
#include <cstdlib>

namespace kalvoren::update {

namespace {

constexpr std::string_view kFormatFailure = "Failed to format date";

// 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12 already; parse() checks it before calling.
int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Good for one parse, since the position is not set back. Helpers return false after storing a
// message, and callers chain them with ||, so the first failure stops the chain and its message is
// the one returned.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<DateTime, std::string> parse() {
    DateTime t;
    int year = 0;
    if (!digits(4, year) || !expect('-') || !digits(2, t.month) || !expect('-') || !digits(2, t.day))
      return std::unexpected(error_);
    t.year = year;
    // The end is tested before the character is looked at, here and before the offset, because
    // indexing a string_view past its end is undefined.
    if (at_end()) return std::unexpected("premature end of input: the time is missing");
    if (const char c = text_[pos_]; c == 'T' || c == 't' || c == ' ')
      ++pos_;
    else
      return std::unexpected("invalid character between date and time, expected 'T'");
    if (!digits(2, t.hour) || !expect(':') || !digits(2, t.minute) || !expect(':') || !digits(2, t.second))
      return std::unexpected(error_);
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      const std::size_t start = pos_;
      // At most nine digits are gathered, so the value stays below 1,000,000,000 and fits 32 bits.
      std::uint32_t nanos = 0;
      while (!at_end() && is_digit(text_[pos_])) {
        // Digits below a nanosecond are read and dropped.
        if (pos_ - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
        ++pos_;
      }
      const std::size_t count = pos_ - start;
      if (count == 0) return std::unexpected("a fraction of a second needs at least one digit");
      // Scales a short fraction up to nanoseconds: ".12" gives 12, and seven more tens make it
      // 120000000. With nine digits or more nothing is left to scale.
      for (std::size_t i = count; i < 9; ++i) nanos *= 10;
      t.nanosecond = nanos;
    }
    if (at_end()) return std::unexpected("premature end of input: the offset is missing");
    if (const char c = text_[pos_]; c == 'Z' || c == 'z') {
      ++pos_;
    } else if (c == '+' || c == '-') {
      ++pos_;
      int hours = 0, minutes = 0;
      if (!digits(2, hours) || !expect(':') || !digits(2, minutes)) return std::unexpected(error_);
      if (hours > 23 || minutes > 59) return std::unexpected("offset is out of range");
      // "-05:30" becomes -(18000 + 1800) = -19800.
      t.offset_seconds = (hours * 3600 + minutes * 60) * (c == '-' ? -1 : 1);
    } else {
      return std::unexpected("invalid offset, expected 'Z' or a sign");
    }
    if (!at_end()) return std::unexpected("trailing input after the offset");

    if (t.month < 1 || t.month > 12) return std::unexpected("month is out of range");
    // Relies on the month check just above, as days_in_month would otherwise read outside its
    // table.
    if (t.day < 1 || t.day > days_in_month(t.year, t.month))
      return std::unexpected("day is out of range for the month");
    if (t.hour > 23) return std::unexpected("hour is out of range");
    if (t.minute > 59) return std::unexpected("minute is out of range");
    if (t.second > 60) return std::unexpected("second is out of range");
    if (t.second == 60) {
      // A leap second is inserted at 23:59:60 UTC only.
      const int utc_minutes = ((t.hour * 60 + t.minute - t.offset_seconds / 60) % 1440 + 1440) % 1440;
      // The minute is taken modulo a day twice over, because the local day may differ from the UTC
      // one. 00:59:60+01:00 gives 59 - 60 = -1, which becomes 1439, that is 23:59, and is
      // accepted.
      if (utc_minutes != 23 * 60 + 59) return std::unexpected("leap second outside the last minute of a UTC day");
    }
    return t;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Takes exactly count digits, no fewer: in "2024-1-02" the second place of the month is a "-",
  // and the parse fails there.
  bool digits(int count, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      if (at_end()) return fail("premature end of input");
      if (!is_digit(text_[pos_])) return fail("invalid character where a digit was expected");
      out = out * 10 + (text_[pos_] - '0');
    }
    return true;
  }

  bool expect(char c) {
    if (at_end()) return fail("premature end of input");
    if (text_[pos_] != c) return fail(std::string("invalid character, expected '") + c + "'");
    ++pos_;
    return true;
  }

  // Returns false so that a helper can store its message and give up in one statement.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // A view, so the text has to outlive the parser; parse_rfc3339 uses the parser up within one
  // expression.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) { return Parser(text).parse(); }

std::expected<std::string, std::string> format_rfc3339(const DateTime& t) {
  // An offset is written as hours and minutes, so one with odd seconds or of a whole day or more
  // has no spelling. The year bounds keep %04d at four characters.
  if (t.year < 0 || t.year > 9999 || t.offset_seconds % 60 != 0 || t.offset_seconds <= -86400 ||
      t.offset_seconds >= 86400 || t.nanosecond > 999'999'999)
    return std::unexpected(std::string(kFormatFailure));
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(t.year),
                        t.month, t.day, t.hour, t.minute, t.second);
  std::string out(buffer, static_cast<std::size_t>(n));
  if (t.nanosecond != 0) {
    // Padded to nine places first, so leading zeros keep their meaning: 5000000 becomes
    // "005000000" and then "005". The value is not 0 here, so a digit to stop at is always found.
    n = std::snprintf(buffer, sizeof buffer, "%09u", t.nanosecond);
    std::string fraction(buffer, static_cast<std::size_t>(n));
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.' + fraction;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    // The sign is written apart from the size, since half an hour west has 0 hours and would lose
    // it: -1800 gives 30 minutes and "-00:30".
    const int minutes = std::abs(t.offset_seconds) / 60;
    n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace kalvoren::update
