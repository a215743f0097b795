#pragma once
// The restart into a version just installed, watched from outside it: when the new version ends
// or shows no page before the limit, the previous one, kept beside the bundle, is put back and
// started instead.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "update/privileged/privileged_runner.h"
#include "update/prove/program_run.h"

namespace kalvoren::update {

// The helper's option that makes it the watcher: `--watch-start BUNDLE PID FD ARGS...`, the new
// version's program being its child PID, reporting its page on the descriptor FD.
inline constexpr std::string_view kWatchOption = "--watch-start";
// A cold start on a slow, busy machine takes seconds; five minutes is far beyond that, and no
// longer than a person would wait before giving up on the window.
inline constexpr std::chrono::milliseconds kShowLimit = std::chrono::minutes(5);

// For the ending program: when the bundle it was started from has been replaced and the kept
// previous bundle holds this very program, starts the bundle's new program with `args` and then
// the watcher over it (the kept bundle's helper), both detached, and returns whether
// that worked; nothing when there is nothing to watch.
std::optional<bool> start_watcher(const std::filesystem::path& executable, const std::vector<std::string>& args);

// The new version's program under watch, and the descriptor its page report arrives on.
struct NewVersion {
  prove::StartedProgram program;
  base::UniqueFd shown;
};

// Starts the bundle's program with `args` and the report descriptor (errno on failure).
std::expected<NewVersion, int> start_new_version(const std::filesystem::path& bundle,
                                                 const std::vector<std::string>& args);
// The watcher's view of the program the ending program started for it (its child).
std::expected<NewVersion, int> adopt_new_version(prove::StartedProgram program, base::UniqueFd shown);

// What the watcher did when the new version did not come up.
struct Rollback {
  std::string text;  // "Kalvoren 0.2.0 did not start (...); 0.1.0 was restored"
};

// The watcher: waits for the new version's page. Nothing when it shows within `limit`; otherwise
// the new program is ended, the kept bundle put back in one exchange and its program started
// with `args`, and the result says what happened. `previous_version` is the watcher's own (the
// kept bundle's) version. Where only root may change the installation, `runner` asks root to
// put the kept bundle back.
std::optional<Rollback> watch_new_version(const std::filesystem::path& bundle, const std::vector<std::string>& args,
                                          std::expected<NewVersion, int> started, std::string_view previous_version,
                                          std::chrono::milliseconds limit, privileged::PrivilegedRunner* runner);

}  // namespace kalvoren::update
