#include "update/restart/watched_restart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>

#include "base/os_error.h"
#include "update/bundle/bundle_info.h"
#include "update/privileged/root_owned.h"
#include "update/install/work_directories.h"
#include "update/prove/kept_bundle.h"
#include "update/prove/program_run.h"
#include "update/restart/relaunch.h"
#include "update/privileged/root_restore.h"
#include "update/restart/shown_report.h"

extern char** environ;

namespace kalvoren::update {

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path program_of(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "MacOS" / bundle_executable_name(bundle).value_or("");
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes >= 1) return minutes == 1 ? "1 minute" : std::to_string(minutes) + " minutes";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return seconds == 1 ? "1 second" : std::to_string(seconds) + " seconds";
}

// Waits for the started program's page. Nothing when it was shown; else why not.
std::optional<std::string> wait_until_shown(NewVersion& started, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int watched = started.shown.get();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (const auto end =
            prove::wait_for_program(started.program, watched, std::max(left, std::chrono::milliseconds(0)), {}))
      return prove::describe_end(*end);
    if (Clock::now() >= deadline) break;
    char byte = 0;
    const ssize_t got = ::read(watched, &byte, 1);
    if (got == 1) return std::nullopt;
    // Its end of the descriptor closed without a word: only its end or the limit can tell now.
    if (got == 0) watched = -1;
  }
  prove::kill_program(started.program, true);
  return "it did not show its window within " + limit_text(limit);
}

// Decimal digits of `value` into `out` (at least 12 bytes), between fork and exec.
void write_number(char* out, long value) noexcept {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 20);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<NewVersion, int> start_new_version(const std::filesystem::path& bundle,
                                                 const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  base::UniqueFd shown(fds[0]), report(fds[1]);
  prove::ProgramSetup setup;
  setup.argv = {program_of(bundle).string()};
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  setup.env = prove::environment_with({std::string(kShownDescriptorVariable) + "=3"});
  setup.signal = report.get();
  setup.own_group = true;
  auto started = prove::start_program(setup);
  if (!started) return std::unexpected(started.error());
  return adopt_new_version(std::move(*started), std::move(shown));
}

std::expected<NewVersion, int> adopt_new_version(prove::StartedProgram program, base::UniqueFd shown) {
  // Read only when there is something to read: a wait that ends a moment early must not turn
  // into a read that waits for ever.
  if (::fcntl(shown.get(), F_SETFL, O_NONBLOCK) != 0 || ::fcntl(shown.get(), F_SETFD, FD_CLOEXEC) != 0)
    return std::unexpected(errno);
  return NewVersion{std::move(program), std::move(shown)};
}

std::optional<bool> start_watcher(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  const std::filesystem::path bundle = contents.parent_path();
  // Only a program that an update has just moved to the kept name watches: a restart of a
  // version that has long proved itself puts nothing back.
  const std::filesystem::path kept = prove::kept_bundle_of(bundle);
  if (!same_file("/proc/self/exe", program_of(kept))) return std::nullopt;
  // The kept version's own helper watches: it has run here, and starts in a moment, beside the
  // new version that is starting.
  const std::filesystem::path watcher = privileged::swap_helper_of(kept);

  // The new version starts first and the watcher (this program again, loaded anew) after it, so
  // that the watch adds nothing to the time until the new window. Everything the two processes
  // need is made here: between fork and exec only async-signal-safe calls are allowed.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // Above the descriptors the new program gets (0 to 3).
  base::UniqueFd shown(::fcntl(fds[0], F_DUPFD_CLOEXEC, 10)), report(::fcntl(fds[1], F_DUPFD_CLOEXEC, 10));
  ::close(fds[0]);
  ::close(fds[1]);
  if (shown.get() < 0 || report.get() < 0) return false;
  std::vector<std::string> program_argv{program_of(bundle).string()};
  program_argv.insert(program_argv.end(), args.begin(), args.end());
  std::vector<std::string> program_env = prove::environment_with({std::string(kShownDescriptorVariable) + "=3"});
  std::vector<std::string> watcher_argv{watcher.string(), std::string(kWatchOption), bundle.string(),
                                        std::string(24, '\0'), std::to_string(shown.get())};
  watcher_argv.insert(watcher_argv.end(), args.begin(), args.end());
  const auto program_args = pointers(program_argv), program_envp = pointers(program_env);
  auto watcher_args = pointers(watcher_argv);
  char* const pid_text = watcher_argv[3].data();

  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    // A session of its own, so that the new version outlives the ending program's.
    ::setsid();
    prove::reset_signals_for_exec();
    const pid_t program = ::fork();
    if (program == 0) {
      ::setpgid(0, 0);
      if (::dup2(report.get(), 3) < 0) ::_exit(127);
      ::close_range(4, ~0U, 0);
      ::execve(program_args[0], program_args.data(), program_envp.data());
      ::_exit(127);
    }
    // No second process: the new version starts here, unwatched.
    if (program < 0) {
      if (::dup2(report.get(), 3) >= 0) ::execve(program_args[0], program_args.data(), program_envp.data());
      ::_exit(127);
    }
    // The new program is this process's child, and stays the watcher's across the exec.
    ::setpgid(program, program);
    ::close(report.get());
    write_number(pid_text, program);
    ::fcntl(shown.get(), F_SETFD, 0);
    if (shown.get() > 3) ::close_range(3, shown.get() - 1, 0);
    ::close_range(shown.get() + 1, ~0U, 0);
    ::execve(watcher_args[0], watcher_args.data(), environ);
    // No watcher: the new version runs unwatched.
    ::_exit(0);
  }
  return true;
}

std::optional<Rollback> watch_new_version(const std::filesystem::path& bundle, const std::vector<std::string>& args,
                                          std::expected<NewVersion, int> started, std::string_view previous_version,
                                          std::chrono::milliseconds limit, privileged::PrivilegedRunner* runner) {
  const std::string version = bundle_version(bundle).value_or("(unknown version)");
  const auto why =
      started ? wait_until_shown(*started, limit) : "it could not be started: " + base::os_error_text(started.error());
  if (!why) return std::nullopt;
  std::string text = "Kalvoren " + version + " did not start (" + *why + "); ";
  const std::string previous(previous_version);
  if (const auto restored = prove::restore_kept_bundle(bundle, install::remove_tree); !restored) {
    const int error = restored.error();
    if ((error != EACCES && error != EPERM) || !runner)
      return Rollback{text + previous + " could not be put back: " + base::os_error_text(error)};
    // Only root may change this installation: it is asked to put back what it kept.
    if (const auto by_root = privileged::restore_with_administrator(bundle, *runner); !by_root)
      return Rollback{text + previous + " was not put back (" + by_root.error() + "); `sudo " +
                      (bundle / "Contents" / "MacOS" / "kalvoren-install").string() +
                      " --restore --system` puts it back"};
  }
  text += previous + " was restored";
  if (!relaunch(program_of(bundle), args)) text += ", but it could not be started";
  return Rollback{std::move(text)};
}

}  // namespace kalvoren::update
