/*
 * Finds a header's value by name, ignoring ASCII case.
 */
#include "platform/scheme.h"

#include <algorithm>

namespace kalvoren::platform {

// With duplicates the first one wins. The result is a view into `headers`, so it must not outlive
// them.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  const auto same = [name](const auto& header) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::ranges::equal(header.first, name,
                              [&](char a, char b) { return lower(a) == lower(b); });
  };
  const auto it = std::ranges::find_if(headers, same);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace kalvoren::platform
