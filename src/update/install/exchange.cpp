/*
 * Puts the staging directory at the bundle path by renames, each going through rename_step so that
 * a test can make it fail. The staging tree is flushed first, then a single exchange is tried. On
 * an error other than a permission one, two plain moves follow, and the first is undone if the
 * second fails.
 */
#include "update/install/exchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "base/os_error.h"
#include "update/install/fault_points.h"
#include "update/install/flush.h"

namespace kalvoren::update::install {

namespace {

// 0 on success, else errno (or the fault armed for the step).
int rename_step(InstallStep step, const std::filesystem::path& from, const std::filesystem::path& to,
                unsigned int flags) {
  if (const int fault = injected_fault(step)) return fault;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

}  // namespace

bool MoveFailure::permission_denied() const { return error == EACCES || error == EPERM; }

std::string MoveFailure::text() const { return base::os_error_text(error); }

std::expected<void, MoveFailure> exchange_with_bundle(const std::filesystem::path& staging,
                                                      const std::filesystem::path& bundle,
                                                      const std::filesystem::path& backup_path) {
  // The new files reach the disk before they become the bundle, and the rename after it.
  if (const int unflushed = flush_tree(staging)) return std::unexpected(MoveFailure{unflushed});
  const int exchanged = rename_step(InstallStep::kExchange, staging, bundle, RENAME_EXCHANGE);
  if (exchanged == 0) {
    flush_folder(bundle.parent_path());
    return {};
  }
  // Nothing has moved yet, so the caller can still hand the whole installation to root.
  if (exchanged == EACCES || exchanged == EPERM) return std::unexpected(MoveFailure{exchanged});

  if (const int away = rename_step(InstallStep::kMoveAway, bundle, backup_path, 0))
    return std::unexpected(MoveFailure{away});
  if (const int in = rename_step(InstallStep::kMoveIn, staging, bundle, 0)) {
    // The rollback's own result is dropped and the second move's error returned; if both fail, the
    // previous bundle stays at the backup path.
    rename_step(InstallStep::kRollback, backup_path, bundle, 0);
    return std::unexpected(MoveFailure{in});
  }
  flush_folder(bundle.parent_path());
  return {};
}

}  // namespace kalvoren::update::install
