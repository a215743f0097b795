/*
 * Scans the headers in order, ignoring ASCII case; the first match wins, and the returned view
 * points into the caller's headers.
 */
#include "base/scheme_message.h"

#include <algorithm>

#include "base/text.h"

namespace kalvoren::base {

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  const auto it = std::ranges::find_if(headers, [name](const auto& h) { return ascii_iequals(h.first, name); });
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace kalvoren::base
