#include "update/prove/kept_bundle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "update/prove/keep_points.h"

namespace kalvoren::update::prove {

namespace {

// Where a kept bundle goes on its way out: off the kept name first, so that a removal cut short
// never leaves part of a bundle under it.
std::filesystem::path discarded_of(const std::filesystem::path& bundle) {
  return bundle.parent_path() / ("." + bundle.filename().string() + ".discarded");
}

bool is_there(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_kept_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::filesystem::path kept_bundle_of(const std::filesystem::path& bundle) {
  return bundle.parent_path() / ("." + bundle.filename().string() + ".previous");
}

std::expected<bool, int> discard_kept_bundle(const std::filesystem::path& bundle, RemoveTree remove) {
  const std::filesystem::path kept = kept_bundle_of(bundle), discarded = discarded_of(bundle);
  remove(discarded);  // what an earlier removal left, killed half way
  if (!is_there(kept)) return false;
  if (::rename(kept.c_str(), discarded.c_str()) != 0) return std::unexpected(errno);
  reached(KeepPoint::kKeptMovedOff);
  return true;
}

void undiscard_kept_bundle(const std::filesystem::path& bundle) {
  const std::filesystem::path kept = kept_bundle_of(bundle), discarded = discarded_of(bundle);
  if (is_kept_directory(discarded) && !is_there(kept)) ::rename(discarded.c_str(), kept.c_str());
}

std::expected<void, int> keep_previous_bundle(const std::filesystem::path& bundle,
                                              const std::filesystem::path& previous, RemoveTree remove) {
  const std::filesystem::path kept = kept_bundle_of(bundle), discarded = discarded_of(bundle);
  // Normally off its name before the exchange already; the earlier one is never put back now,
  // since it is older than the version just replaced.
  const auto earlier = discard_kept_bundle(bundle, remove);
  if (!earlier) return std::unexpected(earlier.error());
  const int kept_error = ::rename(previous.c_str(), kept.c_str()) == 0 ? 0 : errno;
  if (kept_error == 0) reached(KeepPoint::kPreviousKept);
  remove(discarded);
  if (kept_error != 0) return std::unexpected(kept_error);
  return {};
}

std::expected<void, int> restore_kept_bundle(const std::filesystem::path& bundle, RemoveTree remove) {
  const std::filesystem::path kept = kept_bundle_of(bundle), discarded = discarded_of(bundle);
  if (!is_kept_directory(kept)) return std::unexpected(ENOENT);
  // Exchanged from the discarded name, so that the version put aside is never under the kept
  // name, where a later restore would bring it back.
  remove(discarded);
  if (::rename(kept.c_str(), discarded.c_str()) != 0) return std::unexpected(errno);
  reached(KeepPoint::kRestoreKeptMovedOff);
  if (::renameat2(AT_FDCWD, discarded.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    ::rename(discarded.c_str(), kept.c_str());
    return std::unexpected(error);
  }
  reached(KeepPoint::kRestoreExchanged);
  remove(discarded);
  return {};
}

}  // namespace kalvoren::update::prove
