#pragma once
// Reading the request root's helper is sent (its format is in privileged_install.h, whose writer
// is beside this reader): bounded in size and in time, and nothing held before it has arrived.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kalvoren::update::privileged {

// The whole request must arrive within this time: a caller that sends a byte now and then would
// otherwise keep root's helper, and its lock, for ever. The user's program writes it at once.
inline constexpr std::chrono::minutes kRequestLimit{5};
inline constexpr std::string_view kRequestTooSlow = "the request did not arrive in time";

// Far above any real signature file and release; what a user can make root hold is bounded.
inline constexpr std::size_t kMaxSignatureSize = 64 * 1024;
inline constexpr std::size_t kMaxArchiveSize = std::size_t{1} << 30;
inline constexpr std::size_t kMaxHeaderSize = 64;

struct RootRequest {
  std::string signature;  // base64 of the signature file, as the release manifest has it
  std::vector<std::uint8_t> archive;
};

// "{signature size} {archive size}\n": what comes before the two.
std::string request_header(std::size_t signature_size, std::size_t archive_size);

// Reads the header, then the signature and the archive, each held only as it arrives, from
// `input` (a pipe, or any readable descriptor), until `deadline`.
std::expected<RootRequest, std::string> read_root_request(int input, std::chrono::steady_clock::time_point deadline);

}  // namespace kalvoren::update::privileged
