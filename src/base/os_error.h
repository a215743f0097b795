#pragma once
// The operating system's error as the page shows it.
#include <string>

namespace kalvoren::base {

// "{description} (os error {code})", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace kalvoren::base
