#pragma once
// Nesting limits for JSON that comes from outside. The JSON library copies, compares and writes
// values recursively, so a value nested deeply enough would overflow the stack of the thread that
// touches it; text is checked before it is parsed.
#include <cstddef>
#include <string_view>

namespace kalvoren::base {

// Far above anything real: a release manifest nests three levels, a command's arguments a few.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Whether no array or object in the text is nested deeper than `max_depth`. Looks only at
// brackets outside strings; whether the text is valid JSON is the parser's business.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace kalvoren::base
