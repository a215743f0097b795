#include "update/install/install_update.h"

#include <sys/stat.h>

#include <cerrno>

#include "update/install/exchange.h"
#include "update/install/finish.h"
#include "base/os_error.h"
#include "update/install/privileged_swap.h"
#include "update/install/rescue.h"
#include "update/install/unpack.h"
#include "update/install/work_directories.h"

namespace kalvoren::update::install {

namespace {

std::filesystem::path normal_bundle_path(const std::filesystem::path& bundle) {
  std::error_code ignored;
  std::filesystem::path path = std::filesystem::absolute(bundle, ignored).lexically_normal();
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

// After a failed exchange: the rescue's report, or `failure` when it has nothing to report. The
// staging directory goes either way.
std::string fail_after_exchange(const std::filesystem::path& bundle, const WorkDirectories& work,
                                const InstallOptions& options, std::string failure) {
  auto report = rescue_previous_bundle(bundle, work, options.home_dir);
  remove_tree(work.staging);
  return report ? std::move(*report) : std::move(failure);
}

}  // namespace

std::expected<void, std::string> install_update(std::span<const std::uint8_t> archive, const InstallOptions& options) {
  const std::filesystem::path bundle = normal_bundle_path(options.bundle);
  struct stat info {};
  if (::lstat(bundle.c_str(), &info) != 0) return std::unexpected(base::os_error_text(errno));

  const auto base = choose_base_directory(info.st_dev, options.temp_dir, bundle);
  if (!base) return std::unexpected(base.error());
  const auto work = make_work_directories(*base);
  if (!work) return std::unexpected(work.error());
  const auto fail_before_exchange = [&work](std::string failure) {
    remove_tree(work->staging);
    remove_tree(work->backup);
    return std::unexpected(std::move(failure));
  };

  if (auto unpacked = unpack_archive(archive, work->staging, options.stop); !unpacked)
    return fail_before_exchange(std::move(unpacked.error()));
  if (::chmod(work->staging.c_str(), 0755) != 0) return fail_before_exchange(base::os_error_text(errno));
  if (options.stop.stop_requested()) return fail_before_exchange(std::string(kInstallStopped));

  if (auto exchanged = exchange_with_bundle(work->staging, bundle, work->backup_path()); !exchanged) {
    if (!exchanged.error().permission_denied())
      return std::unexpected(fail_after_exchange(bundle, *work, options, exchanged.error().text()));
    auto privileged = privileged_exchange(options.runner, bundle, work->staging, work->backup_path(), options.stop);
    if (!privileged) return std::unexpected(fail_after_exchange(bundle, *work, options, std::string(kFailedToMove)));
  }
  finish_installation(bundle, *work);
  return {};
}

}  // namespace kalvoren::update::install
