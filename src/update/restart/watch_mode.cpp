#include "update/restart/watch_mode.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "build_config.h"
#include "update/bundle/bundle_info.h"
#include "update/privileged/pkexec_runner.h"
#include "update/prove/kept_bundle.h"
#include "update/restart/detached_start.h"
#include "update/restart/watched_restart.h"

namespace kalvoren::update {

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
  return kShowLimit;
}

template <typename T>
bool read_number(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

// The previous version's program: back at the bundle path, or still kept when it could not go back.
std::filesystem::path previous_program(const std::filesystem::path& bundle) {
  for (const std::filesystem::path& place : {prove::kept_bundle_of(bundle), bundle})
    if (const auto name = bundle_executable_name(place); name && bundle_version(place) == build::kVersion)
      return place / "Contents" / "MacOS" / *name;
  return {};
}

}  // namespace

int run_watch_mode(std::span<char* const> args) {
  pid_t pid = 0;
  int shown = -1;
  if (args.size() < 4 || args[0] != kWatchOption || !read_number(args[2], pid) || !read_number(args[3], shown) ||
      shown < 3) {
    std::cerr << "usage: kalvoren-swap " << kWatchOption << " BUNDLE PID FD [ARGUMENTS...]" << std::endl;
    return 2;
  }
  const std::filesystem::path bundle = args[1];
  const std::vector<std::string> program_args(args.begin() + 4, args.end());
  // The ending program started the new version (our child since the exec) before it turned into
  // this watcher.
  base::UniqueFd report(shown);
  auto program = prove::adopt_program(pid);
  auto started = program ? adopt_new_version(std::move(*program), std::move(report))
                         : std::expected<NewVersion, int>(std::unexpected(program.error()));
  privileged::PkexecRunner runner;
  const auto rollback =
      watch_new_version(bundle, program_args, std::move(started), build::kVersion, show_limit(), &runner);
  if (!rollback) return 0;
  std::cerr << rollback->text << std::endl;
  // This helper has no toolkit: the previous version's program, which has run here, tells the desktop.
  if (const auto notifier = previous_program(bundle); !notifier.empty())
    start_detached(notifier, {std::string(kNotifyOption), rollback->text});
  return 0;
}

}  // namespace kalvoren::update
