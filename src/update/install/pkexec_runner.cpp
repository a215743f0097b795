/*
 * Runs a shell command through the configured program and reduces a failed start, a stop request,
 * a signal and an exit status to success or one line of error text; the command travels as one
 * argument to `/bin/sh -c`, so its quoting must already be done.
 */
#include "update/install/pkexec_runner.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "update/install/child_process.h"
#include "base/os_error.h"

namespace kalvoren::update::install {

namespace {
// pkexec's own statuses for a dismissed or refused prompt.
constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;
}  // namespace

std::expected<void, std::string> PkexecRunner::run_as_administrator(const std::string& command, std::stop_token stop) {
  const auto pid = start_child({program_, "/bin/sh", "-c", command}, false);
  if (!pid) return std::unexpected("could not start " + program_ + ": " + base::os_error_text(pid.error()));
  const auto exit = wait_for_child(*pid, stop);
  if (!exit) {
    if (exit.error() == ECANCELED) return std::unexpected(std::string("the privileged command was stopped"));
    return std::unexpected(base::os_error_text(exit.error()));
  }
  if (exit->success()) return {};
  // `code` holds a signal number here, so this test has to come before the comparisons with exit
  // statuses.
  if (!exit->exited)
    return std::unexpected(std::string("the privileged command was killed by signal ") + std::to_string(exit->code));
  if (exit->code == kDismissed || exit->code == kNotAuthorized)
    return std::unexpected(std::string("administrator rights were not granted"));
  return std::unexpected("the privileged command ended with status " + std::to_string(exit->code));
}

}  // namespace kalvoren::update::install
