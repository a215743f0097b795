/*
 * Draws 16 random bytes from the system and turns them into 20 printable characters.
 */
#include "app/invoke_key.h"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace kalvoren::app {

std::string z85_encode(const std::array<std::uint8_t, 16>& bytes) {
  std::string out;
  out.reserve(20);
  for (size_t w = 0; w < 4; ++w) {
    std::uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) word = (word << 8) | bytes[w * 4 + i];
    char digits[5];
    for (int k = 4; k >= 0; --k) {
      // Remainders come out lowest digit first, so the array fills from the back. Five digits
      // suffice, as 85^5 exceeds 2^32. Bytes 0, 0, 0, 86 give "00011".
      digits[k] = kZ85Alphabet[word % 85];
      word /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

std::expected<std::string, std::string> make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (getentropy(bytes.data(), bytes.size()) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  return z85_encode(bytes);
}

}  // namespace kalvoren::app
