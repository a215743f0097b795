#pragma once
// The program as the watcher of a restart into a new version (`--watch-start BUNDLE ARGS...`):
// started by the ending program from the kept previous bundle, it outlives it.
namespace kalvoren::app {

// `argv[1]` is the option. Watches the new version's start, puts the previous one back when it
// does not come up and tells the user on standard error and through the desktop. Returns the
// exit status (0 unless the arguments are wrong).
int run_watch_mode(int argc, char** argv);

}  // namespace kalvoren::app
