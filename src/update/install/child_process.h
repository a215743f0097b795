#pragma once
// Starting a program and waiting for it without tying the caller to it for ever: the wait ends
// when the stop token is triggered, after the child was killed.
#include <sys/types.h>

#include <expected>
#include <stop_token>
#include <string>
#include <vector>

namespace kalvoren::update::install {

struct ChildExit {
  bool exited = false;  // true: `code` is the exit status; false: `code` is the killing signal
  int code = 0;
  bool success() const { return exited && code == 0; }
};

// Starts argv[0] (looked up on the executable search path) with a clean signal state and no
// descriptors of ours but the standard three; `quiet` points those at /dev/null. Fails with errno.
std::expected<pid_t, int> start_child(const std::vector<std::string>& argv, bool quiet);

// Waits for the child to end. When `stop` is triggered first, kills it (SIGKILL), reaps it and
// fails with ECANCELED.
std::expected<ChildExit, int> wait_for_child(pid_t pid, std::stop_token stop);

}  // namespace kalvoren::update::install
