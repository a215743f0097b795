#include "update/prove/kept_bundle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace kalvoren::update::prove {

namespace {

// Where a kept bundle goes on its way out: off the kept name first, so that a removal cut short
// never leaves part of a bundle under it.
std::filesystem::path discarded_of(const std::filesystem::path& bundle) {
  return bundle.parent_path() / ("." + bundle.filename().string() + ".discarded");
}

bool is_kept_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Moves the kept bundle off its name; true when one was there.
std::expected<bool, int> discard_kept(const std::filesystem::path& bundle, RemoveTree remove) {
  const std::filesystem::path kept = kept_bundle_of(bundle), discarded = discarded_of(bundle);
  remove(discarded);  // what an earlier removal left, killed half way
  struct stat info {};
  if (::lstat(kept.c_str(), &info) != 0) return false;
  if (::rename(kept.c_str(), discarded.c_str()) != 0) return std::unexpected(errno);
  return true;
}

}  // namespace

std::filesystem::path kept_bundle_of(const std::filesystem::path& bundle) {
  return bundle.parent_path() / ("." + bundle.filename().string() + ".previous");
}

std::expected<void, int> keep_previous_bundle(const std::filesystem::path& bundle,
                                              const std::filesystem::path& previous, RemoveTree remove) {
  const std::filesystem::path kept = kept_bundle_of(bundle), discarded = discarded_of(bundle);
  const auto earlier = discard_kept(bundle, remove);
  if (!earlier) return std::unexpected(earlier.error());
  if (::rename(previous.c_str(), kept.c_str()) != 0) {
    const int error = errno;
    if (*earlier) ::rename(discarded.c_str(), kept.c_str());
    return std::unexpected(error);
  }
  if (*earlier) remove(discarded);
  return {};
}

std::expected<void, int> restore_kept_bundle(const std::filesystem::path& bundle, RemoveTree remove) {
  const std::filesystem::path kept = kept_bundle_of(bundle);
  if (!is_kept_directory(kept)) return std::unexpected(ENOENT);
  if (::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0)
    return std::unexpected(errno);
  // The version that did not start is now under the kept name; restoring again must not bring
  // it back.
  if (discard_kept(bundle, remove).value_or(false)) remove(discarded_of(bundle));
  return {};
}

}  // namespace kalvoren::update::prove
