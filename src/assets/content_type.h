#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kalvoren::assets {

// The type of the first well-known file signature that the leading bytes match, if any.
std::optional<std::string_view> sniff(std::span<const std::uint8_t> body);

// The type for a name's last extension (the whole name when it has none); "text/html" when unknown.
std::string_view type_from_extension(std::string_view name);

// Sniffing first (except for SVG, which sniffs as something else), the extension after.
std::string_view content_type(std::span<const std::uint8_t> body, std::string_view name);

}  // namespace kalvoren::assets
