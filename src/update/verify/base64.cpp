/*
 * Translates between base64 text and bytes. Decoding checks the whole text first and unpacks it
 * afterwards, so the unpacking loop meets alphabet symbols only and has no failure path of its
 * own. Both directions rest on one alphabet string, from which the reverse table is built at
 * compile time.
 */
#include "update/verify/base64.h"

#include <array>

namespace kalvoren::update {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xff;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  // Cannot clash with a real value, as those end at 63. '=' keeps this mark too, so decode_base64
  // has to exempt it by name.
  values.fill(kNotInAlphabet);
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}
constexpr auto kValues = make_values();

std::uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

std::string symbol_at(std::string_view what, std::string_view text, std::size_t offset) {
  return std::string(what) + " " + std::to_string(static_cast<unsigned char>(text[offset])) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '=' && value_of(text[i]) == kNotInAlphabet) return std::unexpected(symbol_at("Invalid symbol", text, i));

  const auto padding_start = text.find('=');
  const auto symbols = padding_start == std::string_view::npos ? text.size() : padding_start;
  const auto padding = text.size() - symbols;
  if (text.find_first_not_of('=', symbols) != std::string_view::npos) return std::unexpected("Invalid padding");
  if (symbols % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(symbols));
  // The outer modulo turns 4 into 0 for complete groups: 8 symbols need no '=', 7 need one and 6
  // need two.
  if (padding != (4 - symbols % 4) % 4) return std::unexpected("Invalid padding");

  // A last group of 2 or 3 symbols carries 4 or 2 bits more than its bytes; they must be zero.
  if (const auto tail = symbols % 4; tail != 0) {
    const std::uint8_t unused_bits = tail == 2 ? 0x0f : 0x03;
    if ((value_of(text[symbols - 1]) & unused_bits) != 0)
      return std::unexpected(symbol_at("Invalid last symbol", text, symbols - 1));
  }

  std::vector<std::uint8_t> bytes;
  bytes.reserve(symbols / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // "TWE=" gives the values 19, 22 and 4. Two symbols make 1238 in 12 bits: 1238 >> 4 is 77, and
    // the low 4 bits stay as 6. The third makes 6 * 64 + 4 = 388, and 388 >> 2 is 97.
    accumulator = (accumulator << 6) | value_of(text[i]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      accumulator &= (1u << bits) - 1;
    }
  }
  return bytes;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 0x3f];
  }
  if (const auto rest = bytes.size() - i; rest != 0) {
    // A single left byte 77 becomes "TQ==": its top six bits are 19, and the other two, filled up
    // with zeros, are 16.
    const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text += kAlphabet[(group >> 18) & 0x3f];
    text += kAlphabet[(group >> 12) & 0x3f];
    text += rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    text += '=';
  }
  return text;
}

}  // namespace kalvoren::update
