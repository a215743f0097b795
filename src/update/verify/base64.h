#pragma once
// Standard base64 (RFC 4648 alphabet), padding required, canonical encodings only.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvoren::update {

// Decodes `text`, checked in this order, the first failing check giving the error text:
//  1. every byte is in the alphabet or '=': otherwise "Invalid symbol {byte}, offset {offset}."
//     for the first byte that is not (byte value in decimal, offset from 0);
//  2. '=' only as a trailing run: otherwise "Invalid padding";
//  3. the symbols before that run can form whole bytes (their count modulo 4 is not 1): otherwise
//     "Invalid input length: {count}", the count of symbols without the padding;
//  4. exactly as many '=' as the last group needs to reach 4 symbols: otherwise "Invalid padding";
//  5. the bits of the last symbol beyond the last byte are zero: otherwise
//     "Invalid last symbol {byte}, offset {offset}.".
// Empty text decodes to no bytes. No whitespace or line breaks are skipped.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// Canonical encoding with padding; decode_base64 reads it back.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace kalvoren::update
