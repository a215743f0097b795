#pragma once
// Replacing the installed bundle by the one in a verified update archive.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "update/install/staging_tree.h"
#include "update/prove/start_check.h"

namespace kalvoren::update::install {

inline constexpr std::string_view kFailedToMove = "Failed to move the new app into place";

struct InstallOptions;

// Where the user may not write: hands the whole installation to root (the privileged path). Its
// failure's text is the one the page shows.
using AskRoot = std::function<std::expected<void, std::string>(
    std::span<const std::uint8_t> archive, const std::filesystem::path& bundle, const InstallOptions& options)>;

struct InstallOptions {
  std::filesystem::path bundle;    // the installed bundle, as fixed when the offer was made
  std::filesystem::path temp_dir;  // the user's temporary directory (none: the bundle's folder)
  std::filesystem::path home_dir;  // last place for the previous bundle if the bundle path is left empty
  AskRoot ask_root;                // none: a folder the user may not write fails as it is
  std::stop_token stop;            // honoured until the exchange; after it the install finishes
  // What root checks again on the privileged path: the signature (base64 of the signature file,
  // as the release manifest has it) and the version announced.
  std::string signature;
  std::string version;
  // Builds with test hooks only: the public key (base64 of the key file) root checks against.
  std::string test_pubkey;
  // Set when root installs (the privileged helper): the new bundle's owner. No lock is taken (the
  // user's program that asked holds it) and no further rights are asked for.
  std::optional<Owner> root_owner;
  // How long the new program's check may take before it counts as one that does not start.
  std::chrono::milliseconds check_limit = prove::kCheckLimit;
};

// Unpacks the gzip tar `archive` next to the bundle, makes sure it is a whole bundle that nobody
// else can change and whose program starts here (its check mode; as an unprivileged user when
// root installs), and exchanges it with the bundle (moves with a rollback where the file system
// cannot exchange). Where the user may not write, `ask_root` has root do all of it again. A failure's text is the one
// the page shows. The running program is not touched.
std::expected<void, std::string> install_update(std::span<const std::uint8_t> archive, const InstallOptions& options);

}  // namespace kalvoren::update::install
