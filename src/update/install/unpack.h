#pragma once
// Unpacking the update archive (gzip-compressed tar, held in memory) into the staging directory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>

namespace kalvoren::update::install {

inline constexpr std::string_view kInstallStopped = "the installation was stopped";

// Each entry's path loses its first component and is placed below `staging`; directories,
// files, symbolic and hard links get their permission bits and modification time. Entries that
// would reach outside `staging` and device, FIFO or socket entries are refused.
std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& staging, std::stop_token stop);

}  // namespace kalvoren::update::install
