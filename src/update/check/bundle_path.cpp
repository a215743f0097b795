#include "update/check/bundle_path.h"

namespace kalvoren::update {

namespace {
constexpr std::string_view kNoBundlePath = "Failed to determine updater package extract path.";

std::expected<std::filesystem::path, std::string> parent_of(const std::filesystem::path& p) {
  if (!p.has_relative_path() || !p.has_parent_path()) return std::unexpected(std::string(kNoBundlePath));
  return p.parent_path();
}
}  // namespace

std::expected<std::filesystem::path, std::string> bundle_path(const std::filesystem::path& executable) {
  auto directory = parent_of(executable);
  if (!directory) return directory;
  if (directory->string().find("Contents/MacOS") == std::string::npos) return directory;
  auto contents = parent_of(*directory);
  if (!contents) return contents;
  return parent_of(*contents);
}

}  // namespace kalvoren::update
