#include "update/privileged/request_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/os_error.h"

namespace kalvoren::update::privileged {

namespace {

using Clock = std::chrono::steady_clock;

// The buffer's first size; it then doubles with what arrived.
constexpr std::size_t kFirstStep = 64 * 1024;

// Fills `data` with exactly `size` bytes from `input`, waiting until `deadline` at the latest.
std::expected<void, std::string> read_exactly(int input, void* data, std::size_t size, Clock::time_point deadline) {
  auto* at = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(std::string(kRequestTooSlow));
    pollfd ready{input, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (polled == 0) continue;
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

// Exactly `size` bytes, in a buffer that grows as they arrive: a size announced up front
// reserves nothing until the bytes are there.
std::expected<std::vector<std::uint8_t>, std::string> read_growing(int input, std::size_t size,
                                                                   Clock::time_point deadline) {
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < size) {
    const std::size_t have = bytes.size();
    const std::size_t step = std::min(size - have, std::max(kFirstStep, have));
    bytes.resize(have + step);
    if (auto got = read_exactly(input, bytes.data() + have, step, deadline); !got) return std::unexpected(got.error());
  }
  return bytes;
}

std::expected<std::size_t, std::string> read_size(std::string_view text, std::size_t limit) {
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  // Only the writer's own form: digits, no leading zero.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || (text.size() > 1 && text[0] == '0') ||
      size > limit)
    return std::unexpected("the request's sizes are not acceptable: " + std::string(text));
  return size;
}

}  // namespace

std::string request_header(std::size_t signature_size, std::size_t archive_size) {
  return std::to_string(signature_size) + " " + std::to_string(archive_size) + "\n";
}

std::expected<RootRequest, std::string> read_root_request(int input, Clock::time_point deadline) {
  std::string header;
  for (char c = 0; c != '\n';) {
    if (header.size() > kMaxHeaderSize) return std::unexpected(std::string("the request's header is too long"));
    if (auto got = read_exactly(input, &c, 1, deadline); !got) return std::unexpected(got.error());
    if (c != '\n') header.push_back(c);
  }
  const std::size_t space = header.find(' ');
  if (space == std::string::npos) return std::unexpected("the request's sizes are not acceptable: " + header);
  const auto signature_size = read_size(std::string_view(header).substr(0, space), kMaxSignatureSize);
  if (!signature_size) return std::unexpected(signature_size.error());
  const auto archive_size = read_size(std::string_view(header).substr(space + 1), kMaxArchiveSize);
  if (!archive_size) return std::unexpected(archive_size.error());
  RootRequest request;
  auto signature = read_growing(input, *signature_size, deadline);
  if (!signature) return std::unexpected(signature.error());
  request.signature.assign(signature->begin(), signature->end());
  auto archive = read_growing(input, *archive_size, deadline);
  if (!archive) return std::unexpected(archive.error());
  request.archive = std::move(*archive);
  return request;
}

}  // namespace kalvoren::update::privileged
