#pragma once
// Small text helpers shared by every layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvoren::base {

// Percent-decodes text; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Re-encodes bytes as UTF-8, replacing each invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Replaces every occurrence of `from`, left to right, never rescanning inserted text.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// A decimal number in 0 .. 2^32-1 and nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text);

bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace kalvoren::base
