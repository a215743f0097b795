#include "update/prove/start_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "base/os_error.h"
#include "base/unique_dir.h"
#include "update/prove/program_run.h"

namespace kalvoren::update::prove {

namespace {

// What the program wrote is read only for its first line; the rest is dropped.
constexpr std::size_t kOutputKept = 4096;

// Far from the numbers of accounts and of the usual container ranges, below 2^31.
constexpr id_t kCheckIdentityFirst = 2'100'000'000;
constexpr id_t kCheckIdentityCount = 1000;

// The loader resolves every symbol at once instead of at the first call.
constexpr std::string_view kBindNow = "LD_BIND_NOW=1";

std::string first_line(int fd) {
  std::string text;
  char buffer[1024];
  ssize_t n;
  while (text.size() < kOutputKept && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  text = text.substr(start, text.find('\n', start) - start);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Every process that `identity` runs as is ended: kill(-1) from that identity reaches all that
// it may signal, that is its own processes, a child that left the check's group (setsid) too.
// The identity is the check's alone, so nothing else is touched.
void end_every_process_of(const CheckUser& identity) {
  const pid_t killer = ::fork();
  if (killer == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(identity.gid) != 0 || ::setuid(identity.uid) != 0) ::_exit(1);
    // One pass reaches them all: a process that forks while it is being killed is refused its
    // child. (The pass succeeds on the dying too, so its answer says nothing more.)
    ::kill(-1, SIGKILL);
    ::_exit(0);
  }
  if (killer < 0) return;
  while (::waitpid(killer, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Whatever the checked program started goes when the check returns, however it ended: its group,
// and under an identity of its own every process of that identity.
void end_what_it_started(const StartedProgram& program, const CheckRun& run) {
  ::kill(-program.pid, SIGKILL);
  if (run.as_user) end_every_process_of(*run.as_user);
}

// The numbers given out in /etc/subuid or /etc/subgid ("user:first:count" a line): another
// user's containers run as them.
bool is_subordinate_id(id_t id) {
  for (const char* file : {"/etc/subuid", "/etc/subgid"}) {
    std::ifstream ranges(file);
    for (std::string line; std::getline(ranges, line);) {
      const std::size_t first = line.find(':'), second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      unsigned long long start = 0, count = 0;
      std::istringstream numbers(line.substr(first + 1, second - first - 1) + " " + line.substr(second + 1));
      if (numbers >> start >> count && id >= start && id - start < count) return true;
    }
  }
  return false;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return seconds == 1 ? "1 second" : std::to_string(seconds) + " seconds";
}

}  // namespace

std::expected<void, std::string> check_program_starts(const std::filesystem::path& program, const CheckRun& run) {
  const auto cannot_run = [](const std::string& why) { return std::unexpected(std::string(kCannotRunHere) + why); };
  int output_fds[2];
  if (::pipe2(output_fds, O_CLOEXEC | O_NONBLOCK) != 0) return cannot_run(base::os_error_text(errno));
  base::UniqueFd output_read(output_fds[0]), output_write(output_fds[1]);

  ProgramSetup setup;
  setup.argv = {program.string(), std::string(kCheckOption)};
  setup.output = output_write.get();
  setup.own_group = true;
  if (run.as_user) {
    // Nothing of the caller's environment reaches a program that root starts.
    setup.as_user = std::pair{run.as_user->uid, run.as_user->gid};
    setup.env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "LANG=C.UTF-8", std::string(kBindNow)};
  } else {
    setup.env = environment_with({std::string(kBindNow)});
  }
  const auto started = start_program(setup);
  output_write.reset();
  if (!started) return cannot_run("it could not be started: " + base::os_error_text(started.error()));

  // Unreaped until its group is ended: the group's number stays its own until then.
  auto end = wait_for_program(*started, -1, run.limit, run.stop, false);
  end_what_it_started(*started, run);
  if (!end) {
    kill_program(*started, true);
    if (run.stop.stop_requested()) return cannot_run("the check was stopped");
    return cannot_run("it did not finish its start within " + seconds_text(run.limit));
  }
  reap_program(*started);
  if (end->exited && end->code == 0) return {};
  const std::string line = first_line(output_read.get());
  return cannot_run(describe_end(*end) + (line.empty() ? "" : ": " + line));
}

std::optional<CheckUser> check_identity() {
  std::set<id_t> taken;
  if (const base::UniqueDir proc(::opendir("/proc")); proc) {
    while (const dirent* entry = ::readdir(proc.get())) {
      std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
      for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Uid:") && !line.starts_with("Gid:")) continue;
        std::istringstream ids(line.substr(4));
        for (id_t id; ids >> id;) taken.insert(id);
      }
    }
  }
  for (id_t id = kCheckIdentityFirst; id < kCheckIdentityFirst + kCheckIdentityCount; ++id)
    if (!taken.contains(id) && !::getpwuid(id) && !::getgrgid(id) && !is_subordinate_id(id)) return CheckUser{id, id};
  return std::nullopt;
}

}  // namespace kalvoren::update::prove
