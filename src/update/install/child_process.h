#pragma once
// Starting a program and waiting for it without tying the caller to it for ever: the wait ends
// when the stop token is triggered, after the child was killed.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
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

// What a program wrote to its standard output, and how it ended.
// A program's standard input, given in pieces that are written one after the other.
using InputPieces = std::span<const std::span<const std::uint8_t>>;

struct ChildRun {
  ChildExit exit;
  std::string output;
};

// Starts `argv[0]` (an absolute path; not looked up) with `input` on its standard input and its
// standard output read back (at most `output_limit` bytes kept; the rest is read and dropped);
// standard error stays ours. Both are served while waiting, so neither side can block the other,
// and `stop` ends the wait as in `wait_for_child` (ECANCELED). Fails with errno.
std::expected<ChildRun, int> run_child(const std::vector<std::string>& argv, InputPieces input, std::stop_token stop,
                                       std::size_t output_limit = 64 * 1024);

}  // namespace kalvoren::update::install
