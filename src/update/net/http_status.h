#pragma once
// Standard reason phrases of HTTP status codes.
#include <optional>
#include <string_view>

namespace kalvoren::update {

// The registered reason phrase of a status code, or nothing for a code without one.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace kalvoren::update
