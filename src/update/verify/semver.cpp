/*
 * Parses version strings, orders them and writes them back. A single left-to-right pass splits the
 * text into three numbers and two lists of identifiers, and the first problem ends it with a
 * message. Comparison goes through those parts in order of weight, keeping identifiers as text so
 * that long numeric ones cannot overflow.
 */
#include "update/verify/semver.h"

#include <algorithm>

namespace kalvoren::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

// Control and non-ASCII bytes are shown in hex so that the message stays printable: the byte 195
// becomes "byte 0xC3".
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xf];
  }
  return std::string("character '") + c + "'";
}

// The step methods return an error text, empty on success, and then leave pos_ on the first
// character they did not consume.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<SemVer, std::string> parse() {
    if (text_.empty()) return std::unexpected("empty string, expected a semver version");
    SemVer v;
    if (auto e = number("major", v.major); !e.empty()) return std::unexpected(e);
    if (auto e = dot("major"); !e.empty()) return std::unexpected(e);
    if (auto e = number("minor", v.minor); !e.empty()) return std::unexpected(e);
    if (auto e = dot("minor"); !e.empty()) return std::unexpected(e);
    if (auto e = number("patch", v.patch); !e.empty()) return std::unexpected(e);
    // Only the first '-' separates; later ones belong to identifiers, so "1.0.0-a-b" has the
    // single pre-release identifier "a-b".
    if (peek() == '-') {
      ++pos_;
      if (auto e = identifiers("pre-release", true, v.pre_release); !e.empty())
        return std::unexpected(e);
    }
    if (peek() == '+') {
      ++pos_;
      if (auto e = identifiers("build metadata", false, v.build); !e.empty())
        return std::unexpected(e);
    }
    // Catches what no part consumed, such as a trailing space or the second '+' of "1.0.0+a+b".
    if (pos_ < text_.size())
      return std::unexpected("unexpected " + describe(text_[pos_]) + " after patch version number");
    return v;
  }

 private:
  // The '\0' at the end is neither a digit nor an identifier character, so scanning loops stop
  // there without a bounds test. at_end tells it from a real zero byte in the text.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }

  std::string number(const char* part, std::uint64_t& out) {
    if (at_end()) return std::string("unexpected end of input while parsing ") + part + " version number";
    if (!is_digit(peek()))
      return "unexpected " + describe(peek()) + " while parsing " + part + " version number";
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    while (is_digit(peek())) {
      const std::uint64_t digit = static_cast<std::uint64_t>(peek() - '0');
      // Tests before multiplying, as unsigned arithmetic would wrap silently. With
      // 1844674407370955161 read so far, a 5 still fits and gives the maximum; for a 6 the bound
      // drops to 1844674407370955160 and the number is refused.
      if (value > (UINT64_MAX - digit) / 10)
        return std::string("value of ") + part + " version number exceeds the largest integer";
      value = value * 10 + digit;
      ++pos_;
    }
    if (pos_ - start > 1 && text_[start] == '0')
      return std::string("invalid leading zero in ") + part + " version number";
    out = value;
    return {};
  }

  std::string dot(const char* after) {
    if (at_end()) return std::string("unexpected end of input after ") + after + " version number";
    if (peek() != '.')
      return "unexpected " + describe(peek()) + " after " + after + " version number, expected '.'";
    ++pos_;
    return {};
  }

  std::string identifiers(const char* part, bool numeric_without_zero, std::vector<std::string>& out) {
    while (true) {
      const std::size_t start = pos_;
      while (is_identifier_char(peek())) ++pos_;
      const std::string_view id = text_.substr(start, pos_ - start);
      if (id.empty()) {
        if (at_end()) return std::string("empty identifier at the end of the ") + part;
        if (peek() == '.' || peek() == '+') return std::string("empty identifier in the ") + part;
        return "unexpected " + describe(peek()) + " in the " + part;
      }
      // A pre-release "01" is refused, while "0", "0a" and, in build metadata, "01" pass.
      if (numeric_without_zero && id.size() > 1 && id[0] == '0' && is_numeric(id))
        return std::string("invalid leading zero in a numeric identifier of the ") + part;
      out.emplace_back(id);
      if (peek() != '.') return {};
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numeric identifiers of any length compare by value without converting them.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  // With leading zeros gone, the longer number is the larger: "9" is below "10" by length, and
  // only equal lengths need their digits compared.
  const auto sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  if (auto c = sa.compare(sb); c != 0) return c <=> 0;
  return a.compare(b) <=> 0;  // build metadata may hold "01" beside "1": keep them distinct
}

// A numeric identifier ranks below one with letters or hyphens, so "2" comes before "beta". Text
// compares by character code, which puts "Beta" before "alpha".
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) return compare_numeric(a, b);
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // The shared positions are equal, so the longer list ranks higher: "alpha" is below "alpha.1".
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  // Build metadata settles what is left, so 1.0.0 is below 1.0.0+1.
  return compare_identifiers(a.build, b.build);
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) { return Parser(text).parse(); }

// Text that parse_semver accepted comes back unchanged, because leading zeros in the three numbers
// are refused and identifiers are kept as written.
std::string to_string(const SemVer& v) {
  std::string out = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  if (!v.pre_release.empty()) out += '-' + join(v.pre_release);
  if (!v.build.empty()) out += '+' + join(v.build);
  return out;
}

}  // namespace kalvoren::update
