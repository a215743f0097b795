#include "update/install/staging_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/os_error.h"
#include "base/unique_dir.h"
#include "base/unique_fd.h"

namespace kalvoren::update::install {

namespace {

// Far deeper than any bundle; paths are limited to 4096 bytes anyway.
constexpr int kMaxDepth = 2048;

using Fd = base::UniqueFd;

std::string link_outside(const std::string& relative, const std::string& target) {
  return "refused to install `" + relative + "`: its link target `" + target + "` leads outside the app";
}

struct Walk {
  int root = -1;  // the staging directory
  const std::optional<Owner>& owner;

  // Resolves the link at `relative` below the root the way the system would, but refusing any
  // step above the root or to an absolute place. A link to nothing (yet) is allowed: nothing
  // can appear there later but what the bundle's own owner puts in.
  std::expected<void, std::string> check_link(int parent, const char* name, const std::string& relative) const {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
    if (fd >= 0) {
      ::close(fd);
      return {};
    }
    // A link to nothing, or a loop, cannot lead anywhere; RESOLVE_BENEATH says EXDEV for a step
    // above the root or to an absolute place.
    if (errno != EXDEV)
      return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? std::expected<void, std::string>{}
                                                                   : std::unexpected(base::os_error_text(errno));
    char target[4096];
    const ssize_t n = ::readlinkat(parent, name, target, sizeof target - 1);
    return std::unexpected(link_outside(relative, n > 0 ? std::string(target, static_cast<std::size_t>(n)) : ""));
  }

  std::expected<void, std::string> settle(int parent, const char* name, const std::string& relative, int depth) const {
    if (depth > kMaxDepth) return std::unexpected(base::os_error_text(ELOOP));
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(base::os_error_text(errno));
    if (owner && ::fchownat(parent, name, owner->uid, owner->gid, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(base::os_error_text(errno));
    if (S_ISLNK(info.st_mode)) return check_link(parent, name, relative);
    // After the owner change: chown clears set-user-ID bits, and the mode is set last.
    if ((info.st_mode & 022) != 0 && ::fchmodat(parent, name, info.st_mode & 07755, 0) != 0)
      return std::unexpected(base::os_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return {};

    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(base::os_error_text(errno));
    const base::UniqueDir dir(::fdopendir(fd));
    if (!dir) {
      ::close(fd);
      return std::unexpected(base::os_error_text(errno));
    }
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view child = entry->d_name;
      if (child != "." && child != "..") children.emplace_back(child);
    }
    for (const std::string& child : children) {
      auto settled =
          settle(::dirfd(dir.get()), child.c_str(), relative.empty() ? child : relative + "/" + child, depth + 1);
      if (!settled) return settled;
    }
    return {};
  }
};

}  // namespace

std::expected<void, std::string> settle_staging_tree(const std::filesystem::path& staging,
                                                     const std::optional<Owner>& owner) {
  const Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return std::unexpected(base::os_error_text(errno));
  // The staging directory itself is made 0755 later, before the exchange.
  return Walk{root.get(), owner}.settle(AT_FDCWD, staging.c_str(), "", 0);
}

}  // namespace kalvoren::update::install
