#include "update/install/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>

#include "base/unique_fd.h"

extern char** environ;

namespace kalvoren::update::install {

namespace {

using Fd = base::UniqueFd;

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// 0: still running; else reaped.
std::expected<std::optional<ChildExit>, int> reap(pid_t pid, int options) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno);
  if (r == 0) return std::optional<ChildExit>();
  if (WIFEXITED(status)) return ChildExit{true, WEXITSTATUS(status)};
  return ChildExit{false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// A write to a pipe whose reader is gone raises SIGPIPE in the writing thread; here it is held
// back for the scope (the write fails with EPIPE instead) and a pending one is taken away after.
class PipeSignalBlocked {
 public:
  PipeSignalBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalBlocked() {
    const timespec now{};
    while (::sigtimedwait(&pipe_, nullptr, &now) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlocked(const PipeSignalBlocked&) = delete;
  PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

 private:
  sigset_t pipe_, previous_;
};

// Starts the child with a clean signal state and no descriptors of ours but the standard three.
// `in` and `out`, when given, become its standard input and output; `quiet` points all three
// at /dev/null.
std::expected<pid_t, int> spawn(const std::vector<std::string>& argv, bool search_path, bool quiet, int in = -1,
                                int out = -1) {
  if (argv.empty()) return std::unexpected(EINVAL);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  // Worker threads may block signals and the program may ignore some; the child starts clean.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (quiet) {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (in >= 0) posix_spawn_file_actions_adddup2(&setup.actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&setup.actions, out, 1);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  pid_t pid = 0;
  const int error = search_path ? ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ)
                                : ::posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  if (error != 0) return std::unexpected(error);
  return pid;
}

}  // namespace

std::expected<pid_t, int> start_child(const std::vector<std::string>& argv, bool quiet) {
  return spawn(argv, true, quiet);
}

std::expected<ChildExit, int> wait_for_child(pid_t pid, std::stop_token stop) {
  Fd stopped(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(stop, [&stopped] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopped.get(), &one, sizeof one);
  });
  // A pidfd becomes readable when the child ends; kernels without one are polled.
  // (Through syscall: this C library's <sys/pidfd.h> lacks C++ linkage.)
  Fd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    auto done = reap(pid, WNOHANG);
    if (!done) return std::unexpected(done.error());
    if (*done) return **done;
    if (stop.stop_requested()) {
      // A child that has become another user's (a privileged shell) cannot be killed; its work
      // is short, so it is waited for.
      ::kill(pid, SIGKILL);
      auto reaped = reap(pid, 0);
      if (!reaped) return std::unexpected(reaped.error());
      return std::unexpected(ECANCELED);
    }
    pollfd fds[2] = {{stopped.get(), POLLIN, 0}, {child.get(), POLLIN, 0}};
    ::poll(fds, 2, stopped.get() >= 0 && child.get() >= 0 ? -1 : 20);
  }
}

std::expected<ChildRun, int> run_child(const std::vector<std::string>& argv, InputPieces input, std::stop_token stop,
                                       std::size_t output_limit) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  const auto pid = spawn(argv, false, false, in_read.get(), out_write.get());
  if (!pid) return std::unexpected(pid.error());
  in_read.reset();
  out_write.reset();
  ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);

  Fd stopped(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(stop, [&stopped] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopped.get(), &one, sizeof one);
  });
  ChildRun run;
  std::size_t piece = 0, sent = 0;  // the next byte to write: input[piece][sent]
  const auto skip_empty = [&] {
    while (piece < input.size() && sent == input[piece].size()) {
      ++piece;
      sent = 0;
    }
    if (piece == input.size()) in_write.reset();
  };
  skip_empty();
  PipeSignalBlocked pipe_signal_blocked;
  // Feeds the input and drains the output until the output closes (the child ended, or closed
  // it); a child that stops reading its input gives EPIPE here, which ends the feeding.
  while (out_read.get() >= 0) {
    if (stop.stop_requested()) {
      // A child that has become another user's cannot be killed; the end of its input and
      // output ends its wait for us, and then it is waited for.
      in_write.reset();
      out_read.reset();
      ::kill(*pid, SIGKILL);
      if (auto reaped = reap(*pid, 0); !reaped) return std::unexpected(reaped.error());
      return std::unexpected(ECANCELED);
    }
    pollfd fds[3] = {{stopped.get(), POLLIN, 0}, {out_read.get(), POLLIN, 0}, {in_write.get(), POLLOUT, 0}};
    if (::poll(fds, in_write.get() >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) return std::unexpected(errno);
    if (fds[1].revents) {
      char buffer[4096];
      const ssize_t n = ::read(out_read.get(), buffer, sizeof buffer);
      if (n > 0) {
        const std::size_t room = output_limit - std::min(output_limit, run.output.size());
        run.output.append(buffer, std::min(static_cast<std::size_t>(n), room));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        out_read.reset();
      }
    }
    if (in_write.get() >= 0 && fds[2].revents) {
      const auto rest = input[piece].subspan(sent);
      const ssize_t n = ::write(in_write.get(), rest.data(), std::min<std::size_t>(rest.size(), 1 << 16));
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        skip_empty();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        in_write.reset();
      }
    }
  }
  in_write.reset();
  auto exit = wait_for_child(*pid, stop);
  if (!exit) return std::unexpected(exit.error());
  run.exit = *exit;
  return run;
}

}  // namespace kalvoren::update::install
