#include "update/install/finish.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kalvoren::update::install {

void finish_installation(const std::filesystem::path& bundle, const WorkDirectories& work) {
  // A new modification time for the bundle; its result does not matter. A system call, not a
  // program: nothing found on a search path runs here, which matters where root installs.
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  remove_tree(work.staging);
  remove_tree(work.backup);
}

}  // namespace kalvoren::update::install
