/*
 * Finds the bundle that the running helper sits in and judges the names used beside it. own_bundle
 * takes the program's path from /proc, requires the form {bundle}/Contents/MacOS/{helper}, and
 * returns the bundle only once the file at that path proves to be the running one.
 */
#include "update/privileged/own_bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "update/privileged/root_owned.h"
#include "update/privileged/stale_work.h"
#include "update/prove/kept_bundle.h"

namespace kalvoren::update::privileged {

namespace {

constexpr std::string_view kKeptSuffix = ".previous";
constexpr std::string_view kDiscardedSuffix = ".discarded";

}  // namespace

std::expected<std::filesystem::path, std::string> own_bundle() {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n < 0) return std::unexpected(base::os_error_text(errno));
  // readlink writes no terminating NUL, so its count alone says where the path ends.
  self.resize(static_cast<std::size_t>(n));
  const std::filesystem::path helper(self);
  const std::filesystem::path macos = helper.parent_path(), contents = macos.parent_path();
  if (helper.filename() != kSwapHelperName || macos.filename() != "MacOS" || contents.filename() != "Contents")
    return std::unexpected("this helper is not inside a bundle: " + self);
  // The file at that path must still be the running one (not replaced since the start).
  struct stat running {
  }, there{};
  // Device and inode together identify a file. /proc/self/exe leads to the running file even when
  // its old path now holds another, so a differing pair reveals a replacement.
  if (::stat("/proc/self/exe", &running) != 0 || ::stat(helper.c_str(), &there) != 0 ||
      running.st_dev != there.st_dev || running.st_ino != there.st_ino)
    return std::unexpected("this helper is not the one inside " + contents.parent_path().string());
  return contents.parent_path();
}

bool is_reserved_name(std::string_view name) {
  if (is_work_directory_name(name)) return true;
  return name.starts_with('.') && (name.ends_with(kKeptSuffix) || name.ends_with(kDiscardedSuffix));
}

std::filesystem::path owner_of_kept(const std::filesystem::path& kept) {
  const std::string name = kept.filename().string();
  // At least one character must stand between the dot and the suffix. ".previous" alone has 9
  // characters, not more than 1 + 9, and without this test the length computed below would wrap
  // around.
  if (!name.starts_with('.') || !name.ends_with(kKeptSuffix) || name.size() <= 1 + kKeptSuffix.size()) return {};
  const std::filesystem::path owner = kept.parent_path() / name.substr(1, name.size() - 1 - kKeptSuffix.size());
  // The round trip through kept_bundle_of accepts only the exact path that function gives for this
  // owner.
  return prove::kept_bundle_of(owner) == kept ? owner : std::filesystem::path();
}

std::expected<void, std::string> check_named_as(const std::filesystem::path& named, const std::filesystem::path& own) {
  if (named != own) return std::unexpected("this helper is not the one inside " + named.string());
  return {};
}

}  // namespace kalvoren::update::privileged
