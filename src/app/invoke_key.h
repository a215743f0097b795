#pragma once
// The invoke key: 16 random bytes as 20 Z85 characters, made once per process. The bridge script
// carries it and the bridge refuses a call whose key differs.
#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace kalvoren::app {

inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Four big-endian 32-bit words, five Z85 digits each, most significant digit first.
std::string z85_encode(const std::array<std::uint8_t, 16>& bytes);

// Reads 16 bytes from the operating system's entropy source; the failure is its error text.
std::expected<std::string, std::string> make_invoke_key();

}  // namespace kalvoren::app
