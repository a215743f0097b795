// Parsing must never crash, and every accepted time must format and read back unchanged
// (apart from a zero offset, which is written as "Z").
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/check/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = kalvoren::update::parse_rfc3339(input);
  if (!parsed) return 0;
  const auto text = kalvoren::update::format_rfc3339(*parsed);
  if (!text) std::abort();
  const auto again = kalvoren::update::parse_rfc3339(*text);
  if (!again || *again != *parsed) std::abort();
  return 0;
}
