#include "update/privileged/stale_work.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/os_error.h"
#include "update/install/install_lock.h"
#include "update/install/work_directories.h"

namespace kalvoren::update::privileged {

namespace {

struct DirClose {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// install::kWorkDirectoryPrefix, "_current_app" or "_updated_app", then six letters or digits.
bool is_work_directory_name(std::string_view name) {
  if (!name.starts_with(install::kWorkDirectoryPrefix)) return false;
  name.remove_prefix(install::kWorkDirectoryPrefix.size());
  for (std::string_view stem : {"_current_app", "_updated_app"}) {
    if (!name.starts_with(stem)) continue;
    const std::string_view suffix = name.substr(stem.size());
    return suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) {
             return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
  }
  return false;
}

}  // namespace

std::expected<base::UniqueFd, std::string> lock_root_installation() {
  base::UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (self.get() < 0) return std::unexpected(base::os_error_text(errno));
  int locked;
  do {
    locked = ::flock(self.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return self;
  if (errno == EWOULDBLOCK) return std::unexpected(std::string(install::kInstallationUnderWay));
  return std::unexpected(base::os_error_text(errno));
}

void sweep_stale_work(const std::filesystem::path& bundle) {
  const std::filesystem::path folder = bundle.parent_path();
  const std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    struct stat info {};
    if (is_work_directory_name(entry->d_name) &&
        ::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == 0)
      stale.emplace_back(entry->d_name);
  }
  for (const std::string& name : stale) install::remove_tree(folder / name);
}

}  // namespace kalvoren::update::privileged
