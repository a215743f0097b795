// Process entry: the runtime preparation, then the start routine.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "base/process_start.h"
#include "app/check_mode.h"
#include "app/command_line.h"
#include "app/start.h"
#include "build_config.h"
#include "platform/platform.h"

namespace {

// A closed standard descriptor would otherwise be reused by the next file we open.
void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened != fd) {
        std::abort();  // nothing sensible can run without its standard descriptors
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  // The main thread keeps the program's name: naming it would rename the process in ps and top.
  kalvoren::base::record_process_start(argc, argv);

  // An update starts a new program this way before it installs it.
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0) return kalvoren::app::run_check_mode();
  // The watcher of a restart has this program tell the desktop that the new version did not start.
  if (argc == 3 && std::strcmp(argv[1], "--notify") == 0) {
    kalvoren::platform::notify_desktop("Kalvoren", argv[2]);
    return 0;
  }
  // Answered before any display is opened, so they work from a terminal without one.
  if (const auto status = kalvoren::app::answer_information_request(argc, argv)) return *status;

  kalvoren::app::StartOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") != 0) continue;
    if constexpr (kalvoren::build::kAutomation) {
      options.automation = true;
    } else {
      std::cerr << "kalvoren: --automation is refused: this build does not allow automation\n";
    }
  }
  return kalvoren::app::start(options);
}
