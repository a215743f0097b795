#include "update/check/bundle_path.h"

namespace kalvoren::update {

namespace {
constexpr std::string_view kNoBundlePath = "Failed to determine updater package extract path.";
}  // namespace

std::expected<std::filesystem::path, std::string> bundle_path(const std::filesystem::path& executable) {
  // By whole components: an update replaces the bundle folder with everything in it, so no other
  // folder (the one a lone executable was copied to, say) may ever be taken for one.
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  const std::filesystem::path bundle = contents.parent_path();
  const std::filesystem::path name = bundle.filename();
  if (!executable.is_absolute() || !executable.has_filename() || macos.filename() != "MacOS" ||
      contents.filename() != "Contents" || name.empty() || name == "." || name == "..")
    return std::unexpected(std::string(kNoBundlePath));
  return bundle;
}

}  // namespace kalvoren::update
