/*
 * Validates, repairs, decodes and compares text byte by byte, without regard to the locale.
 * Validation and lossy conversion both advance by what read_sequence reports for the front of the
 * input, so they agree on what is well formed. Percent decoding first collects raw bytes and then
 * sends them through the lossy conversion.
 */
#include "base/text.h"

#include <algorithm>
#include <charconv>

namespace kalvoren::base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-8 sequence at the start of s: the length its lead byte announces (0 when the byte cannot
// lead one) and how many of its bytes, the lead included, are well formed. Follows the
// well-formed byte sequences of the Unicode standard (no overlongs, surrogates or values past
// U+10FFFF).
struct Sequence {
  size_t length;
  size_t formed;
  bool valid() const { return length != 0 && formed == length; }
};

// Needs a non-empty view, because the lead byte is read without a size check; the callers loop
// only while bytes remain.
Sequence read_sequence(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return {1, 1};
  size_t length;
  // Only the second byte's range depends on the lead: E0 and F0 raise its lower bound, ED and F4
  // reduce its upper one.
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  size_t i = 1;
  for (; i < length && i < s.size(); ++i) {
    const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (b(i) < lo || b(i) > hi) break;
  }
  // Input that ends early or breaks off gives formed below length: E2 82 at the end returns {3,
  // 2}.
  return {length, i};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Sequence sequence = read_sequence(bytes);
    if (!sequence.valid()) return false;
    bytes.remove_prefix(sequence.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Sequence sequence = read_sequence(bytes);
    if (sequence.valid()) {
      out.append(bytes.substr(0, sequence.length));
      bytes.remove_prefix(sequence.length);
    } else {
      // The maximal prefix of an ill-formed sequence becomes one U+FFFD.
      out.append(kReplacement);
      // At least one byte has to go, or a byte that cannot lead (formed 0) would keep the loop
      // running forever.
      bytes.remove_prefix(std::max<size_t>(sequence.formed, 1));
    }
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be inside the text: "%41" passes with 0 + 2 < 3, while "%4" and "%zz" are
    // copied as they stand.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  // Repair waits until every escape is decoded, since one character may span several: "%C3%A9" is
  // a single two-byte sequence.
  return utf8_lossy(raw);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position, so the loop would not end as intended.
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so the end check is what rejects
  // "12a"; 4294967296 fails as out of range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace kalvoren::base
