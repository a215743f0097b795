/*
 * Checks an unpacked bundle from the outside in: the property list exists, it names a program, and
 * that program can be executed. The first failed step gives the error text.
 */
#include "update/install/bundle_check.h"

#include <sys/stat.h>

#include "update/bundle/bundle_info.h"

namespace kalvoren::update::install {

namespace {

std::string not_whole(std::string_view what) { return "the update is not a whole app: " + std::string(what); }

bool is_plain_regular_file(const std::filesystem::path& path, mode_t* mode = nullptr) {
  struct stat info {};
  // lstat does not follow a symbolic link in the last component, so a link to a regular file is
  // refused too.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (mode) *mode = info.st_mode;
  return true;
}

}  // namespace

std::expected<void, std::string> check_whole_bundle(const std::filesystem::path& root) {
  if (!is_plain_regular_file(root / "Contents" / "Info.plist"))
    return std::unexpected(not_whole("`Contents/Info.plist` is missing"));
  const auto name = bundle_executable_name(root);
  if (!name) return std::unexpected(not_whole("`Contents/Info.plist` names no program file under CFBundleExecutable"));
  mode_t mode = 0;
  // One execute bit for owner, group or others is enough: 0744 passes, 0644 does not.
  if (!is_plain_regular_file(root / "Contents" / "MacOS" / *name, &mode) || (mode & 0111) == 0)
    return std::unexpected(not_whole("`Contents/MacOS/" + *name + "` is not an executable file"));
  return {};
}

}  // namespace kalvoren::update::install
