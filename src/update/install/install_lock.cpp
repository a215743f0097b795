#include "update/install/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kalvoren::update::install {

std::expected<InstallLock, std::string> InstallLock::take(const std::filesystem::path& bundle) {
  const int fd = ::open(bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return InstallLock(-1);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return InstallLock(fd);
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return std::unexpected(std::string(kInstallationUnderWay));
  return InstallLock(-1);  // a file system without locks
}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kalvoren::update::install
