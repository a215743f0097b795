/*
 * Takes an flock on a descriptor picked for the bundle: its parent folder where the user may write
 * there, else a file in the private runtime folder, named by a hash of the bundle's path. The lock
 * lasts as long as the descriptor, which the InstallLock object owns. Where no lock can be had, an
 * object holding -1 lets the installation go on without one.
 */
#include "update/install/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kalvoren::update::install {

namespace {

// FNV-1a: a stable name for the bundle's lock file, the same in every version of the program.
std::uint64_t path_hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325;
  // Read as unsigned char, since a sign-extended byte above 127 would give another hash and so
  // another lock file.
  for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3;
  return hash;
}

// The user's own runtime folder ($XDG_RUNTIME_DIR): the user's alone, open to nobody else.
std::filesystem::path private_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  // lstat does not follow a symbolic link, so one is refused as not a directory; mode 0750 is
  // refused too, as 0750 & 077 is 050.
  if (!runtime || *runtime != '/' || ::lstat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    return {};
  return runtime;
}

int open_lock_target(const std::filesystem::path& bundle) {
  const std::filesystem::path folder = bundle.parent_path();
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0)
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::filesystem::path runtime = private_folder();
  if (runtime.empty()) return -1;
  char name[64];
  std::snprintf(name, sizeof name, "kalvoren-install-%016llx.lock",
                static_cast<unsigned long long>(path_hash(bundle.native())));
  return ::open((runtime / name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

std::expected<InstallLock, std::string> InstallLock::take(const std::filesystem::path& bundle) {
  const int fd = open_lock_target(bundle);
  if (fd < 0) return InstallLock(-1);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return InstallLock(fd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return std::unexpected(std::string(kInstallationUnderWay));
  return InstallLock(-1);  // a file system without locks
}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kalvoren::update::install
