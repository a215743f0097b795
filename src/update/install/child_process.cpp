#include "update/install/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>

extern char** environ;

namespace kalvoren::update::install {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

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

}  // namespace

std::expected<pid_t, int> start_child(const std::vector<std::string>& argv, bool quiet) {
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
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  if (error != 0) return std::unexpected(error);
  return pid;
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

}  // namespace kalvoren::update::install
