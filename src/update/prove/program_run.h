#pragma once
// Starting a program whose start we judge, and waiting for it with a limit. Shared by the check
// before an installation and the watch over the restart into a new version.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace kalvoren::update::prove {

struct ProgramSetup {
  std::vector<std::string> argv;                   // argv[0]: an absolute path (not looked up)
  std::vector<std::string> env;                    // "NAME=value"
  std::optional<std::pair<uid_t, gid_t>> as_user;  // drop to this user, with no new privileges, before the exec
  int output = -1;                                 // becomes standard output and error; -1: ours
  int signal = -1;                                 // becomes descriptor 3 (the program's way to report back); -1: none
  bool own_group = false;                          // a process group of its own, so that the whole group can be ended
};

// The started program's pid and a pidfd that becomes readable when it ends. Fails with errno,
// also the exec's own (ENOENT for a missing loader, ENOEXEC, ...).
struct StartedProgram {
  pid_t pid = -1;
  base::UniqueFd ended;
};
std::expected<StartedProgram, int> start_program(const ProgramSetup& setup);

// A program of ours that another process started (our child all the same, as after an exec).
std::expected<StartedProgram, int> adopt_program(pid_t pid);

// Default handlers and an empty mask, for a child between fork and exec (async-signal-safe).
void reset_signals_for_exec() noexcept;

struct ProgramEnd {
  bool exited = false;  // true: `code` is the exit status; false: `code` is the killing signal
  int code = 0;
};

// How the program ended, as a person reads it: "it ended with status 1", "it was killed by
// signal 11 (SIGSEGV)".
std::string describe_end(const ProgramEnd& end);

// Waits for the program to end or for `watched` (when >= 0) to become readable, until `limit`
// or `stop`. Nothing when it has not ended (the caller decides whether to end it). With `reap`
// false an ended program is left unreaped (reap_program), so that its number, and its group's,
// cannot be given to another process while its group is ended.
std::optional<ProgramEnd> wait_for_program(const StartedProgram& program, int watched, std::chrono::milliseconds limit,
                                           std::stop_token stop, bool reap = true);

// Reaps a program that wait_for_program left unreaped.
void reap_program(const StartedProgram& program);

// Ends the program (and its group, when it has one of its own) with SIGKILL and reaps it.
ProgramEnd kill_program(const StartedProgram& program, bool group);

// The current environment with `extra` ("NAME=value") put in place of same-named entries.
std::vector<std::string> environment_with(const std::vector<std::string>& extra);

}  // namespace kalvoren::update::prove
