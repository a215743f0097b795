#pragma once
// Reading what the user's side sends root: bounded in size and in waiting, and nothing held
// before it has arrived.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kalvoren::update::privileged {

// A request that sends nothing for this long is given up, as a download is.
inline constexpr std::chrono::milliseconds kRequestIdleLimit = std::chrono::minutes(2);
inline constexpr std::string_view kRequestStopped = "the request stopped arriving";

// Fills `data` with exactly `size` bytes from `input`, waiting at most `idle` for each next piece.
std::expected<void, std::string> read_exactly(int input, void* data, std::size_t size, std::chrono::milliseconds idle);

// Exactly `size` bytes, in a buffer that grows as they arrive: a size announced up front
// reserves nothing until the bytes are there.
std::expected<std::vector<std::uint8_t>, std::string> read_growing(int input, std::size_t size,
                                                                   std::chrono::milliseconds idle);

}  // namespace kalvoren::update::privileged
