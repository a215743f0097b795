#pragma once
// The watcher of a restart into a new version: the kept previous bundle's helper, started by the
// ending program right after the new version (see watched_restart.h).
#include <span>
#include <string_view>

namespace kalvoren::update {

// The option of the program that tells the user through the desktop: `--notify TEXT`.
inline constexpr std::string_view kNotifyOption = "--notify";

// `args`: the helper's arguments after its name, `--watch-start BUNDLE PID FD ARGS...`. Watches
// the new version's start; when it does not come up, puts the previous version back, says so on
// standard error and has the previous version's program tell the desktop (`--notify TEXT`).
// Returns the exit status (0 unless the arguments are wrong).
int run_watch_mode(std::span<char* const> args);

}  // namespace kalvoren::update
