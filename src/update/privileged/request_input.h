#pragma once
// Reading the request root's helper is sent (its format is in privileged_install.h, whose writer
// is beside this reader): bounded in size and in time, and nothing held before it has arrived.
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kalvoren::update::privileged {

// The whole request must arrive within this time: a caller that sends a byte now and then would
// otherwise keep root's helper, and its lock, for ever. The user's program writes it at once.
inline constexpr std::chrono::minutes kRequestLimit{5};
inline constexpr std::string_view kRequestTooSlow = "the request did not arrive in time";

// Far above any real signature file and release; what a user can make root hold is bounded.
inline constexpr std::size_t kMaxSignatureSize = 64 * 1024;
inline constexpr std::size_t kMaxArchiveSize = std::size_t{1} << 30;
inline constexpr std::size_t kMaxHeaderSize = 64;

// Bytes that count in memory only as they arrive: room for the announced size is address space
// (an anonymous mapping, whose pages become resident when written), so a request held is never
// more than what was sent, and nothing is copied as it grows.
class ArrivedBytes {
 public:
  ArrivedBytes() = default;
  // Fails with the system's text when not even the address space can be had.
  static std::expected<ArrivedBytes, std::string> with_room_for(std::size_t size);
  ArrivedBytes(ArrivedBytes&& other) noexcept;
  ArrivedBytes& operator=(ArrivedBytes&& other) noexcept;
  ArrivedBytes(const ArrivedBytes&) = delete;
  ArrivedBytes& operator=(const ArrivedBytes&) = delete;
  ~ArrivedBytes();

  std::uint8_t* data() { return bytes_; }
  const std::uint8_t* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  const std::uint8_t* begin() const { return bytes_; }
  const std::uint8_t* end() const { return bytes_ + size_; }
  operator std::span<const std::uint8_t>() const { return {bytes_, size_}; }

  // Reads from `input` until the room is full, waiting until `deadline` at the latest.
  std::expected<void, std::string> fill_from(int input, std::chrono::steady_clock::time_point deadline);

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t room_ = 0;
  std::size_t size_ = 0;
};

struct RootRequest {
  std::string signature;  // base64 of the signature file, as the release manifest has it
  ArrivedBytes archive;
};

// "{signature size} {archive size}\n": what comes before the two.
std::string request_header(std::size_t signature_size, std::size_t archive_size);

// Reads the header, then the signature and the archive, each held only as it arrives, from
// `input` (a pipe, or any readable descriptor), until `deadline`.
std::expected<RootRequest, std::string> read_root_request(int input, std::chrono::steady_clock::time_point deadline);

}  // namespace kalvoren::update::privileged
