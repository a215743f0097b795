#pragma once
// One helper at a time does root's work on any installation: the installation, the restore and
// the sweep of what a killed one left. The lock file is in a folder only root can open, so no
// other user can hold it and stall every system update.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/unique_fd.h"

namespace kalvoren::update::privileged {

// Root's own folder under /run, made 0700 when missing.
inline constexpr std::string_view kRootLockFolder = "/run/kalvoren";
// Each holder is bounded by its own limits (the request has arrived before the lock is taken,
// the start check has its limit), so waiting this long means something is stuck.
inline constexpr std::chrono::minutes kRootLockWait{5};

// Waits for the lock in `folder` (root's alone, or it is refused) up to `wait`; held while the
// descriptor is open. Fails with kInstallationUnderWay when another helper keeps it that long.
std::expected<base::UniqueFd, std::string> lock_root_work(const std::filesystem::path& folder = kRootLockFolder,
                                                          std::chrono::milliseconds wait = kRootLockWait);

inline constexpr std::string_view kCallerRequestUnderWay =
    "another request of this user to root's helper is under way; one at a time";

// One request in flight per calling user: a lock of the caller's own in `folder`, taken before
// the request is read and never waited for, so that nobody can make root hold more than one
// request of theirs at a time. Fails with kCallerRequestUnderWay when another helper has it.
std::expected<base::UniqueFd, std::string> lock_caller(uid_t caller,
                                                       const std::filesystem::path& folder = kRootLockFolder);

}  // namespace kalvoren::update::privileged
