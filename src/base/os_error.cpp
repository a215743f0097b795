#include "base/os_error.h"

#include <system_error>

namespace kalvoren::base {

std::string os_error_text(int code) {
  // The category's message is the thread-safe form of strerror.
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace kalvoren::base
