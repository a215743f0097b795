#include "update/install/finish.h"

#include "update/install/child_process.h"

namespace kalvoren::update::install {

void finish_installation(const std::filesystem::path& bundle, const WorkDirectories& work) {
  if (const auto touch = start_child({"touch", bundle.string()}, true)) {
    // Not stoppable: `touch` ends at once, and the installation must finish once it exchanged.
    [[maybe_unused]] const auto ignored = wait_for_child(*touch, {});
  }
  remove_tree(work.staging);
  remove_tree(work.backup);
}

}  // namespace kalvoren::update::install
