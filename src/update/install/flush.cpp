#include "update/install/flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/unique_fd.h"

namespace kalvoren::update::install {

int flush_tree(const std::filesystem::path& root) noexcept {
  // One flush of the file system that holds the tree writes all of its files and folders, at a
  // fraction of the cost of a flush of each (on ext4 each would be a journal commit of its own:
  // seconds for a bundle of a few hundred files).
  const base::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return ::syncfs(fd.get()) == 0 ? 0 : errno;
}

void flush_folder(const std::filesystem::path& folder) noexcept {
  const base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0)
    std::fprintf(stderr, "kalvoren: could not write %s to the disk: %s\n", folder.c_str(), std::strerror(errno));
}

}  // namespace kalvoren::update::install
