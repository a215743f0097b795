#pragma once
// The unpacked update made fit to be installed, whatever the archive said: nothing in it
// writable by group or others, no symbolic link that leads outside it, and (for an installation
// by root) every file owned by the owner of the bundle it replaces.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kalvoren::update::install {

struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Walks the tree below `staging`: clears the group and other write bits of every directory and
// file, resolves every symbolic link inside the tree (through the links before it, as the
// system will) and refuses one that leaves it, and gives everything to `owner` when one is
// given. Fails with the first link that leads outside, or the operating system's error.
std::expected<void, std::string> settle_staging_tree(const std::filesystem::path& staging,
                                                     const std::optional<Owner>& owner);

}  // namespace kalvoren::update::install
