#include "update/install/flush.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/unique_fd.h"

namespace kalvoren::update::install {

namespace {

// Far deeper than any bundle; paths are limited to 4096 bytes anyway.
constexpr int kMaxDepth = 2048;

struct DirClose {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

int fsync_or_errno(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

// `fd` is an open folder, taken over. Its files first, then the folder itself.
int flush_folder_tree(int fd, int depth) {
  if (depth > kMaxDepth) {
    ::close(fd);
    return ELOOP;
  }
  const std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || entry->d_type == DT_LNK) continue;
    const base::UniqueFd child(::openat(::dirfd(dir.get()), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (child.get() < 0) {
      // A link on a file system that does not say so in d_type; or a file its owner made unreadable,
      // which no program can read either.
      if (errno == ELOOP || errno == EACCES) continue;
      return errno;
    }
    struct stat info {};
    if (::fstat(child.get(), &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) {
      if (const int error = flush_folder_tree(::dup(child.get()), depth + 1)) return error;
    } else if (const int error = fsync_or_errno(child.get())) {
      return error;
    }
  }
  return fsync_or_errno(::dirfd(dir.get()));
}

}  // namespace

int flush_tree(const std::filesystem::path& root) noexcept {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  return flush_folder_tree(fd, 0);
}

void flush_folder(const std::filesystem::path& folder) noexcept {
  const base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0)
    std::fprintf(stderr, "kalvoren: could not write %s to the disk: %s\n", folder.c_str(), std::strerror(errno));
}

}  // namespace kalvoren::update::install
