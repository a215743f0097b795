/*
 * Carries an installation from the archive to the replaced bundle. install_update fixes the
 * bundle's path and takes the lock; install_locked then makes the work directories, fills and
 * checks the staging directory and exchanges it with the bundle. A failure before the exchange
 * only has to remove the work directories, but a failed exchange may have moved the previous
 * bundle, so a rescue may have to come first. A permission failure while making the directories or
 * exchanging them can pass the whole job to root through ask_root.
 */
#include "update/install/install_update.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.h"
#include "update/install/bundle_check.h"
#include "update/bundle/bundle_info.h"
#include "update/install/exchange.h"
#include "update/install/finish.h"
#include "update/install/install_lock.h"
#include "update/install/rescue.h"
#include "update/install/unpack.h"
#include "update/install/work_directories.h"
#include "update/prove/keep_points.h"
#include "update/prove/kept_bundle.h"

namespace kalvoren::update::install {

namespace {

std::filesystem::path normal_bundle_path(const std::filesystem::path& bundle) {
  std::error_code ignored;
  std::filesystem::path path = std::filesystem::absolute(bundle, ignored).lexically_normal();
  // A trailing slash leaves no file name, so `/opt/App.app/` becomes `/opt/App.app`. With the
  // slash kept, parent_path would give the bundle itself, and the lock and the flush would work on
  // the wrong folder.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

bool permission_denied(int error) { return error == EACCES || error == EPERM; }

// After a failed exchange: the rescue's report, or `failure` when it has nothing to report. The
// staging directory goes either way.
std::string fail_after_exchange(const std::filesystem::path& bundle, const WorkDirectories& work,
                                const InstallOptions& options, std::string failure) {
  // Runs before anything is removed, since a failed rollback leaves the previous bundle at the
  // backup path.
  auto report = rescue_previous_bundle(bundle, work, options.home_dir);
  remove_tree(work.staging);
  return report ? std::move(*report) : std::move(failure);
}

// The staged program must get through its start here before it replaces one that does.
std::expected<void, std::string> check_staged_program(const WorkDirectories& work, const InstallOptions& options) {
  prove::CheckRun run;
  run.limit = options.check_limit;
  run.stop = options.stop;
  if (options.root_owner) {
    run.as_user = prove::check_identity();
    if (!run.as_user)
      return std::unexpected(std::string(prove::kCannotRunHere) + "no identity of its own to check it as");
  }
  // The whole-bundle check has made sure the name is there.
  const auto name = bundle_executable_name(work.staging);
  return prove::check_program_starts(work.staging / "Contents" / "MacOS" / name.value_or(""), run);
}

// Unpacked, whole, settled, 0755, started once: the staging directory is ready to become the bundle.
std::expected<void, std::string> prepare_staging(std::span<const std::uint8_t> archive, const WorkDirectories& work,
                                                 const InstallOptions& options) {
  if (auto unpacked = unpack_archive(archive, work.staging, options.stop); !unpacked) return unpacked;
  if (auto settled = settle_staging_tree(work.staging, options.root_owner); !settled) return settled;
  if (auto whole = check_whole_bundle(work.staging); !whole) return whole;
  // This directory itself becomes the bundle, and its mode goes with it. Under root the check
  // below runs as another user, who must be able to enter it.
  if (::chmod(work.staging.c_str(), 0755) != 0) return std::unexpected(base::os_error_text(errno));
  auto checked = check_staged_program(work, options);
  // Looked at before the check's result, so that a check cut short by a stop is reported as
  // stopped and not as a program that fails to start.
  if (options.stop.stop_requested()) return std::unexpected(std::string(kInstallStopped));
  if (!checked) return checked;
  return {};
}

std::expected<void, std::string> install_locked(std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& bundle, dev_t device,
                                                const InstallOptions& options) {
  // Where this user may not write, root does the whole installation again: nothing made here
  // would be trusted there.
  const bool may_ask = !options.root_owner;
  // A rename cannot cross file systems, hence the bundle's device in this choice.
  const auto base = choose_base_directory(device, options.temp_dir, bundle);
  if (!base) return std::unexpected(base.error());
  const auto work = make_work_directories(*base);
  if (!work) {
    if (may_ask && options.ask_root && permission_denied(work.error()))
      return options.ask_root(archive, bundle, options);
    return std::unexpected(base::os_error_text(work.error()));
  }
  const auto discard_work = [&work] {
    remove_tree(work->staging);
    remove_tree(work->backup);
  };
  if (auto prepared = prepare_staging(archive, *work, options); !prepared) {
    discard_work();
    return prepared;
  }
  // Off the kept name before the exchange (where it fails, the moves below fail alike).
  [[maybe_unused]] const auto discarded = prove::discard_kept_bundle(bundle, remove_tree);
  if (auto exchanged = exchange_with_bundle(work->staging, bundle, work->backup_path()); !exchanged) {
    prove::undiscard_kept_bundle(bundle);
    struct stat still {};
    // The bundle must still be in place, because discard_work removes the backup directory too. If
    // the second move was denied and the rollback failed, that could delete the previous version,
    // so such a case goes to the rescue below.
    if (may_ask && exchanged.error().permission_denied() && ::lstat(bundle.c_str(), &still) == 0) {
      discard_work();
      if (!options.ask_root) return std::unexpected(std::string(kFailedToMove));
      return options.ask_root(archive, bundle, options);
    }
    return std::unexpected(fail_after_exchange(bundle, *work, options, exchanged.error().text()));
  }
  prove::reached(prove::KeepPoint::kExchanged);
  finish_installation(bundle, *work);
  return {};
}

}  // namespace

std::expected<void, std::string> install_update(std::span<const std::uint8_t> archive, const InstallOptions& options) {
  const std::filesystem::path bundle = normal_bundle_path(options.bundle);
  struct stat info {};
  if (::lstat(bundle.c_str(), &info) != 0) return std::unexpected(base::os_error_text(errno));
  if (options.root_owner) return install_locked(archive, bundle, info.st_dev, options);
  // Held until this function returns, so it also covers the time spent in ask_root. An object
  // without a descriptor counts as success here.
  const auto lock = InstallLock::take(bundle);
  if (!lock) return std::unexpected(lock.error());
  return install_locked(archive, bundle, info.st_dev, options);
}

}  // namespace kalvoren::update::install
