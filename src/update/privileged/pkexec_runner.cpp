/*
 * Runs a command as root by starting pkexec as a child process, and sorts the ways it can end. A
 * failed start, a stop, a signal and a refused prompt become error texts; other exit statuses,
 * non-zero ones included, go back to the caller with the output.
 */
#include "update/privileged/pkexec_runner.h"

#include <cerrno>

#include "base/os_error.h"
#include "update/install/child_process.h"

namespace kalvoren::update::privileged {

namespace {
// pkexec's own statuses for a dismissed or refused prompt.
constexpr int kDismissed = 126;
// pkexec otherwise passes on the status of the program it ran, so that program must not use 126 or
// 127 for results of its own.
constexpr int kNotAuthorized = 127;
}  // namespace

std::expected<PrivilegedExit, std::string> PkexecRunner::run_as_administrator(const std::vector<std::string>& argv,
                                                                              install::InputPieces input,
                                                                              std::stop_token stop) {
  std::vector<std::string> command{program_};
  command.insert(command.end(), argv.begin(), argv.end());
  const auto run = install::run_child(command, input, stop);
  if (!run) {
    if (run.error() == ECANCELED) return std::unexpected(std::string("the privileged command was stopped"));
    return std::unexpected("could not start " + program_ + ": " + base::os_error_text(run.error()));
  }
  // Without a normal exit, `code` is a signal number, so this test has to come before the
  // comparison with pkexec's statuses.
  if (!run->exit.exited)
    return std::unexpected(std::string("the privileged command was killed by signal ") +
                           std::to_string(run->exit.code));
  if (run->exit.code == kDismissed || run->exit.code == kNotAuthorized)
    return std::unexpected(std::string("administrator rights were not granted"));
  return PrivilegedExit{run->exit.code, std::move(run->output)};
}

}  // namespace kalvoren::update::privileged
