#include "app/watch_mode.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/platform.h"
#include "update/install/pkexec_runner.h"
#include "update/restart/watched_restart.h"

namespace kalvoren::app {

namespace {

std::chrono::milliseconds show_limit() {
  if constexpr (build::kTestHooks) {
    // Lets the tests of a version that never shows its page end in seconds.
    if (const char* text = std::getenv("KALVOREN_TEST_SHOW_LIMIT_MS")) {
      long ms = 0;
      const std::string_view value = text;
      if (std::from_chars(value.data(), value.data() + value.size(), ms).ec == std::errc() && ms > 0)
        return std::chrono::milliseconds(ms);
    }
  }
  return update::kShowLimit;
}

}  // namespace

int run_watch_mode(int argc, char** argv) {
  // `--watch-start BUNDLE PID FD ARGS...`: the ending program started the new version (our child
  // since the exec) before it turned into this watcher.
  pid_t pid = 0;
  int shown = -1;
  const auto number = [](const char* text, auto& value) {
    const std::string_view view = text;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    return error == std::errc() && end == view.data() + view.size() && value > 0;
  };
  if (argc < 5 || !number(argv[3], pid) || !number(argv[4], shown) || shown < 3) {
    std::cerr << "usage: kalvoren " << update::kWatchOption << " BUNDLE PID FD [ARGUMENTS...]" << std::endl;
    return 2;
  }
  const std::vector<std::string> args(argv + 5, argv + argc);
  base::UniqueFd report(shown);
  auto program = update::prove::adopt_program(pid);
  auto started = program ? update::adopt_new_version(std::move(*program), std::move(report))
                         : std::expected<update::NewVersion, int>(std::unexpected(program.error()));
  update::install::PkexecRunner runner;
  const auto rollback =
      update::watch_new_version(argv[2], args, std::move(started), build::kVersion, show_limit(), &runner);
  if (!rollback) return 0;
  std::cerr << rollback->text << std::endl;
  platform::notify_desktop("Kalvoren", rollback->text);
  return 0;
}

}  // namespace kalvoren::app
