#include "update/install/work_directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "update/install/fault_points.h"

namespace kalvoren::update::install {

namespace {

constexpr std::string_view kNotSameMount = "temp directory is not on the same mount point as the app";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kMaxDraws = 1000;
// Far deeper than any bundle; paths are limited to 4096 bytes anyway.
constexpr int kMaxRemovalDepth = 2048;

// Six characters from kAlphabet. Bytes at or above 248 (= 4 * 62) are drawn again so that every
// character is equally likely.
std::expected<std::string, int> random_suffix() {
  std::string suffix;
  while (suffix.size() < 6) {
    std::array<std::uint8_t, 16> bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0) return std::unexpected(errno);
    for (std::uint8_t b : bytes)
      if (b < 248 && suffix.size() < 6) suffix.push_back(kAlphabet[b % kAlphabet.size()]);
  }
  return suffix;
}

std::expected<std::filesystem::path, int> make_unique_directory(const std::filesystem::path& base,
                                                                std::string_view stem, InstallStep step) {
  if (const int fault = injected_fault(step)) return std::unexpected(fault);
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    const auto suffix = random_suffix();
    if (!suffix) return std::unexpected(suffix.error());
    std::filesystem::path path = base / (std::string(kWorkDirectoryPrefix) + std::string(stem) + *suffix);
    // Private until the staging directory is made a bundle: nobody else can slip files in.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Gives every directory below `path` (and itself) read, write and search rights for its owner,
// so that a read-only directory does not keep its contents from being removed. Only our own
// directories can be changed; the others are left to fail in the removal, which reports them.
void make_removable(int parent, const char* name, int depth) noexcept {
  struct stat info {};
  if (depth > kMaxRemovalDepth || ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
    return;
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::fchmodat(parent, name, (info.st_mode & 07777) | S_IRWXU, 0);
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) make_removable(::dirfd(dir), entry->d_name, depth + 1);
  }
  ::closedir(dir);
}

}  // namespace

std::expected<std::filesystem::path, std::string> choose_base_directory(dev_t bundle_device,
                                                                        const std::filesystem::path& temp_dir,
                                                                        const std::filesystem::path& bundle) {
  for (const std::filesystem::path& candidate : {temp_dir, bundle.parent_path()}) {
    if (candidate.empty()) continue;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || info.st_dev != bundle_device) continue;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(candidate.c_str(), nullptr), &std::free);
    if (real) return std::filesystem::path(real.get());
  }
  return std::unexpected(std::string(kNotSameMount));
}

std::expected<WorkDirectories, int> make_work_directories(const std::filesystem::path& base) {
  auto backup = make_unique_directory(base, "_current_app", InstallStep::kMakeBackupDirectory);
  if (!backup) return std::unexpected(backup.error());
  auto staging = make_unique_directory(base, "_updated_app", InstallStep::kMakeStagingDirectory);
  if (!staging) {
    remove_tree(*backup);
    return std::unexpected(staging.error());
  }
  return WorkDirectories{std::move(*backup), std::move(*staging)};
}

void remove_tree(const std::filesystem::path& path) noexcept {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (!error) return;
  make_removable(AT_FDCWD, path.c_str(), 0);
  error.clear();
  std::filesystem::remove_all(path, error);
  if (error) std::fprintf(stderr, "kalvoren: could not remove %s: %s\n", path.c_str(), error.message().c_str());
}

}  // namespace kalvoren::update::install
