// The helper shipped in every bundle next to the program:
//   kalvoren-swap FIRST SECOND     exchanges the two paths in one step and prints "swapped", or
//                                  "failed" when the exchange is refused;
//   kalvoren-swap --install BUNDLE ...  run as root through the administrator prompt: installs
//                                  the update given on standard input over BUNDLE.
//   kalvoren-swap --restore BUNDLE  run as root from the kept previous bundle: puts it back.
//   kalvoren-swap --watch-start BUNDLE PID FD ...  from the kept previous bundle: watches the
//                                  restart into the new version, and undoes it when it fails.
// Through pkexec only the installation and the restore are answered: the prompt any program of
// the user's session can raise must never exchange other paths or start programs as root. The
// administrator's own installer (under sudo, without pkexec) keeps the plain exchange.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <span>
#include <string_view>

#include "update/privileged/privileged_install.h"
#include "update/privileged/root_install.h"
#include "update/privileged/root_restore.h"
#include "update/restart/watch_mode.h"
#include "update/restart/watched_restart.h"

namespace {

namespace privileged = kalvoren::update::privileged;

// pkexec sets this for the program it runs, and the caller cannot take it away.
bool run_through_pkexec() { return ::getenv("PKEXEC_UID") != nullptr; }

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc >= 2 ? argv[1] : "";
  const std::span<char* const> args(argv + 1, argc > 1 ? argc - 1 : 0);
  if (mode == privileged::kInstallOption) return privileged::run_root_install(args, STDIN_FILENO, stdout);
  if (mode == privileged::kRestoreOption) return privileged::run_root_restore(args, stdout);
  if (run_through_pkexec()) {
    ::fputs("refused: through pkexec this helper only installs an update or puts back the previous version\n", stderr);
    return 1;
  }
  if (mode == kalvoren::update::kWatchOption) return kalvoren::update::run_watch_mode(args);
  if (argc == 3 && ::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) {
    ::fputs("swapped\n", stdout);
    return 0;
  }
  ::fputs("failed\n", stdout);
  return 1;
}
