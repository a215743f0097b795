#include "update/install/finish.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/os_error.h"
#include "update/prove/kept_bundle.h"

namespace kalvoren::update::install {

void finish_installation(const std::filesystem::path& bundle, const WorkDirectories& work) {
  // A new modification time for the bundle; its result does not matter. A system call, not a
  // program: nothing found on a search path runs here, which matters where root installs.
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  // The previous bundle is where the exchange put it, or where the moves did.
  struct stat info {};
  const bool moved = ::lstat(work.backup_path().c_str(), &info) == 0;
  if (const auto kept = prove::keep_previous_bundle(bundle, moved ? work.backup_path() : work.staging, remove_tree);
      !kept)
    std::fprintf(stderr, "kalvoren: the previous version could not be kept beside %s: %s\n", bundle.c_str(),
                 base::os_error_text(kept.error()).c_str());
  remove_tree(work.staging);
  remove_tree(work.backup);
}

}  // namespace kalvoren::update::install
