/*
 * Forks and execs a program, then follows it to its end. A close-on-exec pipe brings the child's
 * errno back to the starter, and end of file on it means that the exec went through. The starter
 * then holds a pid for signalling and reaping, and a pidfd that wakes the wait. A wait that leaves
 * the program unreaped has to be followed by a separate reap, or by a kill, which reaps too.
 */
#include "update/prove/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

extern char** environ;

namespace kalvoren::update::prove {

namespace {

using Fd = base::UniqueFd;

// The pointers borrow the strings' storage, so `texts` must stay alive and unchanged until the
// exec; the closing null ends the list for execve.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// Between fork and exec only async-signal-safe calls: everything is prepared before.
[[noreturn]] void exec_child(const ProgramSetup& setup, char* const* argv, char* const* envp, int devnull,
                             int error_pipe) {
  reset_signals_for_exec();
  if (setup.own_group) ::setpgid(0, 0);
  int error = 0;
  // Groups are set first and the user last: after setuid to an ordinary user the process may no
  // longer change its groups.
  if (setup.as_user &&
      (::setgroups(0, nullptr) != 0 || ::setgid(setup.as_user->second) != 0 || ::setuid(setup.as_user->first) != 0 ||
       ::chdir("/") != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0))
    error = errno;
  if (error == 0 && ::dup2(devnull, 0) < 0) error = errno;
  if (error == 0 && setup.output >= 0 && (::dup2(setup.output, 1) < 0 || ::dup2(setup.output, 2) < 0)) error = errno;
  // dup2 of 3 onto itself does nothing and would leave close-on-exec set, so that case clears the
  // flag instead.
  if (error == 0 && setup.signal >= 0 && (setup.signal == 3 ? ::fcntl(3, F_SETFD, 0) : ::dup2(setup.signal, 3)) < 0)
    error = errno;
  if (error == 0) {
    const int keep = setup.signal >= 0 ? 4 : 3;
    // The error pipe must outlive this: with a signal descriptor and the pipe at 10, it closes 4
    // to 9, then 11 upwards.
    if (error_pipe > keep) ::close_range(keep, error_pipe - 1, 0);
    ::close_range(error_pipe + 1, ~0U, 0);
    ::execve(argv[0], argv, envp);
    error = errno;
  }
  [[maybe_unused]] const auto written = ::write(error_pipe, &error, sizeof error);
  ::_exit(127);
}

// How the program ended, leaving it unreaped; nothing while it runs.
std::optional<ProgramEnd> peek(pid_t pid) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, waitid also succeeds while the program still runs; si_pid left at zero tells
  // that case apart.
  if (r < 0 || info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return ProgramEnd{true, info.si_status};
  return ProgramEnd{false, info.si_status};
}

std::optional<ProgramEnd> reap(pid_t pid, int options) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return std::nullopt;
  if (WIFEXITED(status)) return ProgramEnd{true, WEXITSTATUS(status)};
  return ProgramEnd{false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

std::expected<StartedProgram, int> start_program(const ProgramSetup& setup) {
  if (setup.argv.empty()) return std::unexpected(EINVAL);
  const auto argv = pointers(setup.argv);
  const auto envp = pointers(setup.env);
  Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devnull.get() < 0) return std::unexpected(errno);
  int error_fds[2];
  if (::pipe2(error_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  // The child's end of the error pipe is kept clear of 0 to 3, which the child fills.
  Fd error_read(error_fds[0]), error_write(::fcntl(error_fds[1], F_DUPFD_CLOEXEC, 10));
  ::close(error_fds[1]);
  if (error_write.get() < 0) return std::unexpected(errno);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) exec_child(setup, argv.data(), envp.data(), devnull.get(), error_write.get());
  // Here as well as in the child, so that the group exists whichever runs first.
  if (setup.own_group) ::setpgid(pid, pid);
  // If this process kept its write end, the read below would never see end of file after a
  // successful exec.
  error_write.reset();
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(error_read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  // Bytes arrive when the setup or the exec failed; the child is then about to exit, and the
  // blocking reap leaves no zombie.
  if (got > 0) {
    reap(pid, 0);
    return std::unexpected(exec_error != 0 ? exec_error : EIO);
  }
  auto adopted = adopt_program(pid);
  if (!adopted) {
    ::kill(pid, SIGKILL);
    reap(pid, 0);
  }
  return adopted;
}

std::expected<StartedProgram, int> adopt_program(pid_t pid) {
  // (Through syscall: this C library's <sys/pidfd.h> lacks C++ linkage.)
  Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (ended.get() < 0) return std::unexpected(errno);
  return StartedProgram{pid, std::move(ended)};
}

void reset_signals_for_exec() noexcept {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::string describe_end(const ProgramEnd& end) {
  if (end.exited) return "it ended with status " + std::to_string(end.code);
  const char* name = ::sigabbrev_np(end.code);
  return "it was killed by signal " + std::to_string(end.code) + (name ? " (SIG" + std::string(name) + ")" : "");
}

void reap_program(const StartedProgram& program) { reap(program.pid, 0); }

std::optional<ProgramEnd> wait_for_program(const StartedProgram& program, int watched, std::chrono::milliseconds limit,
                                           std::stop_token stop, bool reap_it) {
  Fd stopped(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Wakes the poll from whichever thread requests the stop. Declared after `stopped`, it is
  // destroyed first, so the callback cannot write to a closed descriptor.
  std::stop_callback on_stop(stop, [&stopped] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopped.get(), &one, sizeof one);
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Asked before the deadline is looked at, so a program that has already ended is reported even
    // with a limit of zero.
    if (auto end = reap_it ? reap(program.pid, WNOHANG) : peek(program.pid)) return end;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stop.stop_requested()) return std::nullopt;
    // One poll lasts at most 60 seconds: a limit of 150 seconds takes up to 60, 60 and 30. Without
    // `watched` the third entry is not polled and its revents stay 0.
    pollfd fds[3] = {{program.ended.get(), POLLIN, 0}, {stopped.get(), POLLIN, 0}, {watched, POLLIN, 0}};
    ::poll(fds, watched >= 0 ? 3 : 2, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (fds[2].revents) return std::nullopt;
  }
}

ProgramEnd kill_program(const StartedProgram& program, bool group) {
  // (A group that is not there yet: the child has not made it; the child alone is ended.)
  if (!group || ::kill(-program.pid, SIGKILL) != 0) ::kill(program.pid, SIGKILL);
  // A program that exited with status 0 just before the signal comes back as {true, 0}; SIGKILL is
  // assumed when nothing could be reaped.
  if (auto end = reap(program.pid, 0)) return *end;
  return {false, SIGKILL};
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    // Whole names are compared: "PATH=/bin" in `extra` drops an inherited PATH but leaves PATHEXT.
    for (const std::string& e : extra) replaced = replaced || std::string_view(e).substr(0, e.find('=')) == name;
    if (!replaced) env.emplace_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace kalvoren::update::prove
