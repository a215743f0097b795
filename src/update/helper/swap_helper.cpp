// The helper shipped in every bundle next to the program:
//   kalvoren-swap FIRST SECOND     exchanges the two paths in one step and prints "swapped", or
//                                  "failed" when the exchange is refused;
//   kalvoren-swap --install BUNDLE ...  run as root through the administrator prompt: installs
//                                  the update given on standard input over BUNDLE.
//   kalvoren-swap --restore BUNDLE  run as root from the kept previous bundle: puts it back.
//   kalvoren-swap --watch-start BUNDLE PID FD ...  from the kept previous bundle: watches the
//                                  restart into the new version, and undoes it when it fails.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <span>
#include <string_view>

#include "update/privileged/privileged_install.h"
#include "update/privileged/root_install.h"
#include "update/privileged/root_restore.h"
#include "update/restart/watch_mode.h"
#include "update/restart/watched_restart.h"

int main(int argc, char** argv) {
  if (argc >= 2 && argv[1] == kalvoren::update::privileged::kInstallOption)
    return kalvoren::update::privileged::run_root_install(std::span<char* const>(argv + 1, argc - 1), STDIN_FILENO,
                                                       stdout);
  if (argc >= 2 && argv[1] == kalvoren::update::kWatchOption)
    return kalvoren::update::run_watch_mode(std::span<char* const>(argv + 1, argc - 1));
  if (argc >= 2 && argv[1] == kalvoren::update::privileged::kRestoreOption)
    return kalvoren::update::privileged::run_root_restore(std::span<char* const>(argv + 1, argc - 1), stdout);
  if (argc == 3 && ::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) {
    ::fputs("swapped\n", stdout);
    return 0;
  }
  ::fputs("failed\n", stdout);
  return 1;
}
