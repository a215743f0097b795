/*
 * Reads the bundle's parent folder, picks entries by name, type and owner, then deletes the
 * matches; a folder that cannot be opened is skipped without a report.
 */
#include "update/privileged/stale_work.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/unique_dir.h"
#include "update/install/work_directories.h"

namespace kalvoren::update::privileged {

bool is_work_directory_name(std::string_view name) {
  if (!name.starts_with(install::kWorkDirectoryPrefix)) return false;
  name.remove_prefix(install::kWorkDirectoryPrefix.size());
  for (std::string_view stem : {"_current_app", "_updated_app"}) {
    if (!name.starts_with(stem)) continue;
    const std::string_view suffix = name.substr(stem.size());
    // "Ab3xY9" passes; five characters, or one such as '-', do not.
    return suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) {
             return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
  }
  return false;
}

void sweep_stale_work(const std::filesystem::path& bundle) {
  const std::filesystem::path folder = bundle.parent_path();
  const base::UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    // A symbolic link is judged as itself, not as its target, so a link to a directory is not
    // taken for one.
    struct stat info {};
    if (is_work_directory_name(entry->d_name) &&
        ::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == 0)
      stale.emplace_back(entry->d_name);
  }
  // Removal waits until the listing is done, so readdir is not walking a folder that changes under
  // it.
  for (const std::string& name : stale) install::remove_tree(folder / name);
}

}  // namespace kalvoren::update::privileged
