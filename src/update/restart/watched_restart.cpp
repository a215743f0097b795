#include "update/restart/watched_restart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "update/install/bundle_info.h"
#include "update/install/work_directories.h"
#include "update/prove/kept_bundle.h"
#include "update/prove/program_run.h"
#include "update/restart/detached_start.h"
#include "update/restart/relaunch.h"
#include "update/restart/root_restore.h"
#include "update/restart/shown_report.h"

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

// Starts the program and waits for its page. Nothing when it was shown; else why not.
std::optional<std::string> run_until_shown(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "it could not be started: " + base::os_error_text(errno);
  base::UniqueFd shown(fds[0]), report(fds[1]);
  // Read only when there is something to read, but a wait that ends a moment early must not
  // turn into a read that waits for ever.
  ::fcntl(shown.get(), F_SETFL, O_NONBLOCK);
  prove::ProgramSetup setup;
  setup.argv = {program.string()};
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  setup.env = prove::environment_with({std::string(kShownDescriptorVariable) + "=3"});
  setup.signal = report.get();
  // A group of its own, so that a version that hangs goes with whatever it started.
  setup.own_group = true;
  const auto started = prove::start_program(setup);
  report.reset();
  if (!started) return "it could not be started: " + base::os_error_text(started.error());

  const auto deadline = Clock::now() + limit;
  int watched = shown.get();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (const auto end = prove::wait_for_program(*started, watched, std::max(left, std::chrono::milliseconds(0)), {}))
      return prove::describe_end(*end);
    if (Clock::now() >= deadline) break;
    char byte = 0;
    const ssize_t got = ::read(watched, &byte, 1);
    if (got == 1) return std::nullopt;
    // Its end of the descriptor closed without a word: only its end or the limit can tell now.
    if (got == 0) watched = -1;
  }
  prove::kill_program(*started, true);
  return "it did not show its window within " + limit_text(limit);
}

}  // namespace

std::optional<bool> start_watcher(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  const std::filesystem::path bundle = contents.parent_path();
  // Only a program that an update has just moved to the kept name watches: a restart of a
  // version that has long proved itself puts nothing back.
  const std::filesystem::path watcher = program_of(prove::kept_bundle_of(bundle));
  if (!same_file("/proc/self/exe", watcher)) return std::nullopt;
  std::vector<std::string> watch_args{std::string(kWatchOption), bundle.string()};
  watch_args.insert(watch_args.end(), args.begin(), args.end());
  return start_detached(watcher, watch_args);
}

std::optional<Rollback> watch_new_version(const std::filesystem::path& bundle, const std::vector<std::string>& args,
                                          std::string_view previous_version, std::chrono::milliseconds limit,
                                          install::PrivilegedRunner* runner) {
  const std::string version = bundle_version(bundle).value_or("(unknown version)");
  const auto why = run_until_shown(program_of(bundle), args, limit);
  if (!why) return std::nullopt;
  std::string text = "Kalvoren " + version + " did not start (" + *why + "); ";
  const std::string previous(previous_version);
  if (const auto restored = prove::restore_kept_bundle(bundle, install::remove_tree); !restored) {
    const int error = restored.error();
    if ((error != EACCES && error != EPERM) || !runner)
      return Rollback{text + previous + " could not be put back: " + base::os_error_text(error)};
    // Only root may change this installation: it is asked to put back what it kept.
    if (const auto by_root = restore_with_administrator(bundle, *runner); !by_root)
      return Rollback{text + previous + " was not put back (" + by_root.error() + "); `sudo " +
                      (bundle / "Contents" / "MacOS" / "kalvoren-install").string() +
                      " --restore --system` puts it back"};
  }
  text += std::string(previous_version) + " was restored";
  if (!relaunch(program_of(bundle), args)) text += ", but it could not be started";
  return Rollback{std::move(text)};
}

}  // namespace kalvoren::update
