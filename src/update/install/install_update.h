#pragma once
// Replacing the installed bundle by the one in a verified update archive.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>

#include "update/install/privileged_runner.h"

namespace kalvoren::update::install {

inline constexpr std::string_view kFailedToMove = "Failed to move the new app into place";

struct InstallOptions {
  std::filesystem::path bundle;        // the installed bundle, as fixed when the offer was made
  std::filesystem::path temp_dir;      // the user's temporary directory
  std::filesystem::path home_dir;      // last place for the previous bundle if the bundle path is left empty
  PrivilegedRunner* runner = nullptr;  // asks for administrator rights; none: that path fails
  std::stop_token stop;                // honoured until the exchange; after it the install finishes
};

// Unpacks the gzip tar `archive` next to the bundle and exchanges it with the bundle (moves with
// a rollback where the file system cannot exchange; administrator rights when permission is
// denied). A failure's text is the one the page shows. The running program is not touched.
std::expected<void, std::string> install_update(std::span<const std::uint8_t> archive, const InstallOptions& options);

}  // namespace kalvoren::update::install
