#include "update/privileged/root_owned.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.h"

namespace kalvoren::update::privileged {

namespace {

enum class Kind { kDirectory, kFile, kFolderAbove };

std::expected<void, std::string> check_one(const std::filesystem::path& path, Kind kind) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return std::unexpected("`" + path.string() + "`: " + base::os_error_text(errno));
  const bool right_type = kind == Kind::kFile ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
  const bool others_write = (info.st_mode & 022) != 0;
  const bool sticky = (info.st_mode & S_ISVTX) != 0;
  if (!right_type || info.st_uid != 0 || (others_write && !(kind == Kind::kFolderAbove && sticky)))
    return std::unexpected("`" + path.string() + "` is not root's alone");
  return {};
}

}  // namespace

std::filesystem::path swap_helper_of(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "MacOS" / kSwapHelperName;
}

std::expected<void, std::string> check_root_owned(const std::filesystem::path& bundle) {
  if (!bundle.is_absolute() || bundle.lexically_normal() != bundle || !bundle.has_filename())
    return std::unexpected("`" + bundle.string() + "` is not an absolute, plain path");
  for (const auto& [path, kind] :
       {std::pair{swap_helper_of(bundle), Kind::kFile}, std::pair{bundle / "Contents" / "MacOS", Kind::kDirectory},
        std::pair{bundle / "Contents", Kind::kDirectory}, std::pair{bundle, Kind::kDirectory},
        std::pair{bundle.parent_path(), Kind::kDirectory}})
    if (auto checked = check_one(path, kind); !checked) return checked;
  for (std::filesystem::path above = bundle.parent_path().parent_path();; above = above.parent_path()) {
    if (auto checked = check_one(above, Kind::kFolderAbove); !checked) return checked;
    if (above == above.root_path()) break;
  }
  return {};
}

}  // namespace kalvoren::update::privileged
