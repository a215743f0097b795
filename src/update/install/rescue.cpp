/*
 * Decides what becomes of the previous bundle after a failed exchange. It first looks at what is
 * on disk, then tries the bundle's parent, then the home directory if one is given, and stops at
 * the first place that takes the bundle. The report names wherever the bundle ended up.
 */
#include "update/install/rescue.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "update/install/fault_points.h"

namespace kalvoren::update::install {

namespace {

// `lstat` makes a dangling symbolic link count as existing, so its name is not taken for a free
// place.
bool exists_no_follow(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Renames only if nothing exists at `to`.
bool move_if_free(InstallStep step, const std::filesystem::path& from, const std::filesystem::path& to) {
  if (injected_fault(step)) return false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // File systems without RENAME_NOREPLACE: check, then rename.
  if (errno != EINVAL || exists_no_follow(to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string rescue_name(const std::filesystem::path& bundle) {
  const std::filesystem::path name = bundle.filename();
  return name.stem().string() + " (previous version)" + name.extension().string();
}

std::optional<std::string> rescue_previous_bundle(const std::filesystem::path& bundle, const WorkDirectories& work,
                                                  const std::filesystem::path& home) {
  const std::filesystem::path backup_path = work.backup_path();
  if (exists_no_follow(bundle) || !exists_no_follow(backup_path)) {
    remove_tree(work.backup);
    return std::nullopt;
  }
  // Changed only after a move has succeeded, so it is right at every point below.
  std::filesystem::path left_at = backup_path;
  const std::filesystem::path in_parent = bundle.parent_path() / rescue_name(bundle);
  if (move_if_free(InstallStep::kRescueToParent, backup_path, in_parent)) {
    left_at = in_parent;
  } else if (!home.empty()) {
    const std::filesystem::path in_home = home / rescue_name(bundle);
    if (move_if_free(InstallStep::kRescueToHome, backup_path, in_home)) left_at = in_home;
  }
  // The backup directory may go only once the bundle has left it; otherwise this would delete the
  // previous app.
  if (left_at != backup_path) remove_tree(work.backup);
  return std::string(kPreviousAppLeftAt) + left_at.string();
}

}  // namespace kalvoren::update::install
