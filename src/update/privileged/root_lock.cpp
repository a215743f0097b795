/*
 * Takes exclusive locks with flock on files in a folder that must be root's alone, and hands back
 * the descriptor that holds the lock. The folder is made or checked before a lock file is opened
 * in it. A caller's own lock is refused at once when another holds it, while the lock for root's
 * work is tried again until its wait is over.
 */
#include "update/privileged/root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "base/os_error.h"
#include "update/install/install_lock.h"

namespace kalvoren::update::privileged {

namespace {

constexpr std::chrono::milliseconds kRetryStep{50};

std::expected<void, std::string> make_root_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(base::os_error_text(errno));
  struct stat info {};
  // mkdir may have found the name already there, so what it names is judged here without following
  // a link; a mode of 0750 fails, since 0750 & 077 is 050.
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(base::os_error_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != 0 || (info.st_mode & 077) != 0)
    return std::unexpected("`" + folder.string() + "` is not root's alone");
  return {};
}

}  // namespace

std::expected<base::UniqueFd, std::string> lock_caller(uid_t caller, const std::filesystem::path& folder) {
  if (auto made = make_root_folder(folder); !made) return std::unexpected(made.error());
  const std::filesystem::path file = folder / ("caller-" + std::to_string(caller) + ".lock");
  // The lock lasts while any copy of the descriptor is open, so close-on-exec keeps a program
  // started later from holding it on.
  base::UniqueFd lock(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) return std::unexpected("`" + file.string() + "`: " + base::os_error_text(errno));
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(std::string(kCallerRequestUnderWay));
    return std::unexpected(base::os_error_text(errno));
  }
  return lock;
}

std::expected<base::UniqueFd, std::string> lock_root_work(const std::filesystem::path& folder,
                                                          std::chrono::milliseconds wait) {
  if (auto made = make_root_folder(folder); !made) return std::unexpected(made.error());
  const std::filesystem::path file = folder / "helper.lock";
  base::UniqueFd lock(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) return std::unexpected("`" + file.string() + "`: " + base::os_error_text(errno));
  const auto until = std::chrono::steady_clock::now() + wait;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(base::os_error_text(errno));
    // Looked at only after a failed try, so a wait of zero still tries once.
    if (std::chrono::steady_clock::now() >= until) return std::unexpected(std::string(install::kInstallationUnderWay));
    std::this_thread::sleep_for(kRetryStep);
  }
  return lock;
}

}  // namespace kalvoren::update::privileged
