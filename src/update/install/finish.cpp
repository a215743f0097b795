#include "update/install/finish.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/os_error.h"
#include "update/install/child_process.h"
#include "update/prove/kept_bundle.h"

namespace kalvoren::update::install {

void finish_installation(const std::filesystem::path& bundle, const WorkDirectories& work) {
  if (const auto touch = start_child({"touch", bundle.string()}, true)) {
    // Not stoppable: `touch` ends at once, and the installation must finish once it exchanged.
    [[maybe_unused]] const auto ignored = wait_for_child(*touch, {});
  }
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
