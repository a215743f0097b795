#include "update/install/work_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "update/install/fault_points.h"
#include "base/os_error.h"

namespace kalvoren::update::install {

namespace {

constexpr std::string_view kNotSameMount = "temp directory is not on the same mount point as the app";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kMaxDraws = 1000;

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

std::expected<std::filesystem::path, std::string> make_unique_directory(const std::filesystem::path& base,
                                                                        std::string_view stem, InstallStep step) {
  if (const int fault = injected_fault(step)) return std::unexpected(base::os_error_text(fault));
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    const auto suffix = random_suffix();
    if (!suffix) return std::unexpected(base::os_error_text(suffix.error()));
    std::filesystem::path path = base / (std::string(kWorkDirectoryPrefix) + std::string(stem) + *suffix);
    // Private until the staging directory is made a bundle: nobody else can slip files in.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::unexpected(base::os_error_text(errno));
  }
  return std::unexpected(base::os_error_text(EEXIST));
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

std::expected<WorkDirectories, std::string> make_work_directories(const std::filesystem::path& base) {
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
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace kalvoren::update::install
