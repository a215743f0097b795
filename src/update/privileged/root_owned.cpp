#include "update/privileged/root_owned.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/os_error.h"
#include "base/unique_dir.h"

namespace kalvoren::update::privileged {

namespace {

enum class Kind { kDirectory, kFile, kFolderAbove, kInside };

// The kernel's form of a POSIX ACL in its extended attribute: a 4-byte version, then entries of
// a 2-byte tag, 2-byte permissions and a 4-byte id. A named user or group, or the mask that comes
// with them, grants what the mode bits do not show.
constexpr std::uint16_t kNamedUser = 0x02, kNamedGroup = 0x08, kMask = 0x10;

bool acl_grants_more_than_mode(const std::filesystem::path& path, const char* attribute) {
  std::array<char, 4096> value{};
  const ssize_t size = ::lgetxattr(path.c_str(), attribute, value.data(), value.size());
  // None (or no ACLs on this file system): the mode says it all. One too long to read is no
  // minimal one.
  if (size < 0) return errno != ENODATA && errno != ENOTSUP;
  for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(size); at += 8) {
    std::uint16_t tag = 0;
    std::memcpy(&tag, value.data() + at, sizeof tag);
    if (tag == kNamedUser || tag == kNamedGroup || tag == kMask) return true;
  }
  return false;
}

std::expected<void, std::string> check_one(const std::filesystem::path& path, Kind kind, struct stat& info) {
  if (::lstat(path.c_str(), &info) != 0)
    return std::unexpected("`" + path.string() + "`: " + base::os_error_text(errno));
  const bool link = S_ISLNK(info.st_mode);
  const bool right_type =
      kind == Kind::kInside || (kind == Kind::kFile ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode));
  // A link's own mode means nothing; its owner and where it may lead are checked as an update's.
  const bool others_write = !link && (info.st_mode & 022) != 0;
  const bool sticky = (info.st_mode & S_ISVTX) != 0;
  const bool acl = !link && (acl_grants_more_than_mode(path, "system.posix_acl_access") ||
                             (S_ISDIR(info.st_mode) && acl_grants_more_than_mode(path, "system.posix_acl_default")));
  if (!right_type || info.st_uid != 0 || acl || (others_write && !(kind == Kind::kFolderAbove && sticky)))
    return std::unexpected("`" + path.string() + "` is not root's alone");
  return {};
}

std::expected<void, std::string> check_one(const std::filesystem::path& path, Kind kind) {
  struct stat info {};
  return check_one(path, kind, info);
}

// Everything below `folder` (itself checked), top down: a folder's entries are read only once
// nobody else can change the folder.
std::expected<void, std::string> check_tree(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  {
    const base::UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) return std::unexpected("`" + folder.string() + "`: " + base::os_error_text(errno));
    while (const dirent* entry = ::readdir(dir.get()))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    struct stat info {};
    if (auto checked = check_one(folder / name, Kind::kInside, info); !checked) return checked;
    if (S_ISDIR(info.st_mode))
      if (auto inside = check_tree(folder / name); !inside) return inside;
  }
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

std::expected<void, std::string> check_root_owned_throughout(const std::filesystem::path& bundle) {
  if (auto owned = check_root_owned(bundle); !owned) return owned;
  return check_tree(bundle);
}

}  // namespace kalvoren::update::privileged
