#pragma once
// The two directories an installation works in, on the same volume as the bundle so that the
// bundle can be exchanged with one rename.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace kalvoren::update::install {

// Names start with this prefix: "kalvoren_current_app" / "kalvoren_updated_app" + 6 characters.
inline constexpr std::string_view kWorkDirectoryPrefix = "kalvoren";

struct WorkDirectories {
  std::filesystem::path backup;   // ".._current_appXXXXXX"; the moves put the bundle inside it
  std::filesystem::path staging;  // ".._updated_appXXXXXX"; receives the archive, becomes the bundle
  // Where the fallback moves put the installed bundle.
  std::filesystem::path backup_path() const { return backup / "current_app"; }
};

// The temporary directory if it is on the bundle's device, else the bundle's parent if that is;
// a candidate that cannot be read is skipped. The result has no symbolic links in it, so that
// the unpacking's symlink guard does not trip over the base itself.
std::expected<std::filesystem::path, std::string> choose_base_directory(dev_t bundle_device,
                                                                        const std::filesystem::path& temp_dir,
                                                                        const std::filesystem::path& bundle);

// Makes the backup directory, then the staging directory, each with a fresh random name (drawn
// again while the name exists). On failure (an errno value) nothing is left behind.
std::expected<WorkDirectories, int> make_work_directories(const std::filesystem::path& base);

// Removes a directory and everything in it. Directories of ours that are read-only are made
// writable first; what cannot be removed all the same is reported on standard error.
void remove_tree(const std::filesystem::path& path) noexcept;

}  // namespace kalvoren::update::install
