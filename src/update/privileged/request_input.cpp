/*
 * Takes in a request of two sizes, a signature and an archive from a descriptor, all under the one
 * deadline the caller gives. Both announced sizes are checked against their limits before room for
 * either is mapped. The signature is read whole before the archive's room is made, and a failure
 * on the way ends the request with an error text and unmaps what was held.
 */
#include "update/privileged/request_input.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include "base/os_error.h"

namespace kalvoren::update::privileged {

namespace {

using Clock = std::chrono::steady_clock;

// Fills `data` with exactly `size` bytes from `input`, waiting until `deadline` at the latest.
std::expected<void, std::string> read_exactly(int input, void* data, std::size_t size, Clock::time_point deadline) {
  auto* at = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    // Rounded up, so that 0.4 ms left still counts as 1 ms and not as a deadline already passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(std::string(kRequestTooSlow));
    pollfd ready{input, POLLIN, 0};
    // The wait is cut to a minute at most, which keeps the value within poll's int; a timeout here
    // only leads back to the deadline check above.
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

std::expected<std::size_t, std::string> read_size(std::string_view text, std::size_t limit) {
  std::size_t size = 0;
  // from_chars takes no sign or leading space and reports a number too large for size_t, so "12x"
  // is caught by where it stopped and "+12" by its error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  // Only the writer's own form: digits, no leading zero.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || (text.size() > 1 && text[0] == '0') ||
      size > limit)
    return std::unexpected("the request's sizes are not acceptable: " + std::string(text));
  return size;
}

}  // namespace

std::expected<ArrivedBytes, std::string> ArrivedBytes::with_room_for(std::size_t size) {
  ArrivedBytes bytes;
  // mmap refuses a length of zero, so an object without a mapping stands for no bytes.
  if (size == 0) return bytes;
  void* room = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return std::unexpected(base::os_error_text(errno));
  bytes.bytes_ = static_cast<std::uint8_t*>(room);
  bytes.room_ = size;
  return bytes;
}

ArrivedBytes::ArrivedBytes(ArrivedBytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      room_(std::exchange(other.room_, 0)),
      size_(std::exchange(other.size_, 0)) {}

ArrivedBytes& ArrivedBytes::operator=(ArrivedBytes&& other) noexcept {
  if (this != &other) {
    if (bytes_) ::munmap(bytes_, room_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    room_ = std::exchange(other.room_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ArrivedBytes::~ArrivedBytes() {
  // The whole room goes back, not just size_ bytes, since a failed fill leaves it partly used.
  if (bytes_) ::munmap(bytes_, room_);
}

std::expected<void, std::string> ArrivedBytes::fill_from(int input, Clock::time_point deadline) {
  while (size_ < room_) {
    // size_ moves on only after a full step: room for 2.5 MiB is filled in steps of 1, 1 and 0.5
    // MiB, and one that fails halfway is not counted.
    const std::size_t step = std::min<std::size_t>(room_ - size_, std::size_t{1} << 20);
    if (auto got = read_exactly(input, bytes_ + size_, step, deadline); !got) return got;
    size_ += step;
  }
  return {};
}

std::string request_header(std::size_t signature_size, std::size_t archive_size) {
  return std::to_string(signature_size) + " " + std::to_string(archive_size) + "\n";
}

std::expected<RootRequest, std::string> read_root_request(int input, Clock::time_point deadline) {
  std::string header;
  // Read one byte at a time, so that nothing of the signature is taken with the header. The header
  // may have 64 characters: a 65th is still read, but the next turn refuses it.
  for (char c = 0; c != '\n';) {
    if (header.size() > kMaxHeaderSize) return std::unexpected(std::string("the request's header is too long"));
    if (auto got = read_exactly(input, &c, 1, deadline); !got) return std::unexpected(got.error());
    if (c != '\n') header.push_back(c);
  }
  const std::size_t space = header.find(' ');
  if (space == std::string::npos) return std::unexpected("the request's sizes are not acceptable: " + header);
  const auto signature_size = read_size(std::string_view(header).substr(0, space), kMaxSignatureSize);
  if (!signature_size) return std::unexpected(signature_size.error());
  // For "88 5000" this part is "5000"; a second space would stay in it and be refused as no digit.
  const auto archive_size = read_size(std::string_view(header).substr(space + 1), kMaxArchiveSize);
  if (!archive_size) return std::unexpected(archive_size.error());
  RootRequest request;
  auto signature = ArrivedBytes::with_room_for(*signature_size);
  if (!signature) return std::unexpected(signature.error());
  if (auto got = signature->fill_from(input, deadline); !got) return std::unexpected(got.error());
  request.signature.assign(signature->begin(), signature->end());
  auto archive = ArrivedBytes::with_room_for(*archive_size);
  if (!archive) return std::unexpected(archive.error());
  if (auto got = archive->fill_from(input, deadline); !got) return std::unexpected(got.error());
  request.archive = std::move(*archive);
  return request;
}

}  // namespace kalvoren::update::privileged
