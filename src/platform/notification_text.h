#pragma once
// The texts of a desktop notification as the notification service takes them: valid UTF-8 (the
// bus refuses anything else), and the body escaped, since services may read it as markup.
#include <string>
#include <string_view>

namespace kalvoren::platform {

// `text` with each invalid UTF-8 sequence (and each NUL, which the bus cannot carry) replaced by
// U+FFFD.
std::string valid_utf8(std::string_view text);

// valid_utf8(text) with the markup characters & < > " ' written as entities.
std::string notification_body(std::string_view text);

}  // namespace kalvoren::platform
