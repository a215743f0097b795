#include "update/restart/detached_start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

#include "update/prove/program_run.h"

namespace kalvoren::update {

namespace {

// Between fork and exec only async-signal-safe calls are allowed: everything is prepared before.
[[noreturn]] void exec_in_new_session(const char* path, char* const* argv, int error_pipe) {
  ::setsid();
  prove::reset_signals_for_exec();
  // Keep the error pipe (close-on-exec, so a successful exec closes it).
  if (error_pipe > 3) ::close_range(3, error_pipe - 1, 0);
  ::close_range(error_pipe + 1, ~0U, 0);
  ::execve(path, argv, environ);
  const int error = errno;
  [[maybe_unused]] const auto written = ::write(error_pipe, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

bool start_detached(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  const std::string path = executable.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return false;
  }
  if (middle == 0) {
    ::close(pipe_fds[0]);
    const pid_t program = ::fork();
    if (program == 0) exec_in_new_session(path.c_str(), argv.data(), pipe_fds[1]);
    ::_exit(program < 0 ? 1 : 0);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without data when the exec succeeded (or the program could not be forked,
  // which the intermediate's status tells).
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(pipe_fds[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

}  // namespace kalvoren::update
