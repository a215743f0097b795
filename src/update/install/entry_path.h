#pragma once
// Where an archive entry goes below the staging directory, and the rules that keep every entry
// inside it: the archive is signed, but a mistake or a compromised build must still not be able
// to write anywhere else on the user's disk.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kalvoren::update::install {

// The entry's path without its first component (normally the bundle's own folder name), as a
// relative path; empty for the first component itself. Refuses absolute paths and any "..".
std::expected<std::filesystem::path, std::string> place_below_staging(std::string_view entry_path);

// A symbolic link at `relative_destination` may point only at something inside the staging
// directory: refuses absolute targets and targets whose ".." climb above it.
std::expected<void, std::string> check_symlink_target(std::string_view entry_path,
                                                      const std::filesystem::path& relative_destination,
                                                      std::string_view target);

// A hard link's target is another entry of the archive: the same rules as for entry paths.
std::expected<std::filesystem::path, std::string> place_hard_link_target(std::string_view entry_path,
                                                                         std::string_view target);

// "failed to unpack `{entry}` into `{destination}`"
std::string unpack_failure(std::string_view entry_path, const std::filesystem::path& destination);

}  // namespace kalvoren::update::install
