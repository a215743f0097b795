/*
 * Turns the descriptor number left in the environment into a function that writes one byte to it
 * and closes it.
 */
#include "update/restart/shown_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace kalvoren::update {

std::function<void()> take_shown_report() {
  const std::string name(kShownDescriptorVariable);
  const char* value = std::getenv(name.c_str());
  if (!value) return {};
  const std::string_view text = value;
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  ::unsetenv(name.c_str());
  // "3x" stops before its end and is refused, as are 0 to 2; fcntl also fails when the number is
  // not open.
  if (error != std::errc() || end != text.data() + text.size() || fd < 3 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
    return {};
  return [fd] {
    [[maybe_unused]] const auto written = ::write(fd, "1", 1);
    ::close(fd);
  };
}

}  // namespace kalvoren::update
