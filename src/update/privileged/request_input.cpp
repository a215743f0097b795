#include "update/privileged/request_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/os_error.h"

namespace kalvoren::update::privileged {

namespace {
// The buffer's first size; it then doubles with what arrived.
constexpr std::size_t kFirstStep = 64 * 1024;
}  // namespace

std::expected<void, std::string> read_exactly(int input, void* data, std::size_t size, std::chrono::milliseconds idle) {
  auto* at = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    pollfd ready{input, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(idle.count()));
    if (polled == 0) return std::unexpected(std::string(kRequestStopped));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::os_error_text(errno));
    }
    const ssize_t n = ::read(input, at, size);
    if (n == 0) return std::unexpected(std::string("the request ended early"));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(base::os_error_text(errno));
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_growing(int input, std::size_t size,
                                                                   std::chrono::milliseconds idle) {
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < size) {
    const std::size_t have = bytes.size();
    const std::size_t step = std::min(size - have, std::max(kFirstStep, have));
    bytes.resize(have + step);
    if (auto got = read_exactly(input, bytes.data() + have, step, idle); !got) return std::unexpected(got.error());
  }
  return bytes;
}

}  // namespace kalvoren::update::privileged
