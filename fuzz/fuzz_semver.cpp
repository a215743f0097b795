// Parsing must never crash, accepted versions must survive a round trip through their text,
// and the order must agree with equality.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/verify/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\n');
  const auto a = kalvoren::update::parse_semver(input.substr(0, split));
  if (a) {
    const auto again = kalvoren::update::parse_semver(kalvoren::update::to_string(*a));
    if (!again || *again != *a || kalvoren::update::to_string(*again) != kalvoren::update::to_string(*a))
      std::abort();
  }
  if (split == std::string_view::npos) return 0;
  const auto b = kalvoren::update::parse_semver(input.substr(split + 1));
  if (a && b) {
    const auto ab = *a <=> *b, ba = *b <=> *a;
    if ((ab < 0) != (ba > 0) || (ab == 0) != (kalvoren::update::to_string(*a) == kalvoren::update::to_string(*b)))
      std::abort();
  }
  return 0;
}
