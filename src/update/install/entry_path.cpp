/*
 * Decides where an archive entry may be written and where its links may point, working on the text
 * of the paths without looking at the disk. A path is split at its slashes, refused if it is
 * absolute or holds a `..`, and otherwise rebuilt as a relative path. Symbolic link targets get a
 * depth count instead, since a `..` is allowed there as long as it stays below the staging
 * directory.
 */
#include "update/install/entry_path.h"

#include <vector>

namespace kalvoren::update::install {

namespace {

std::string refusal(std::string_view entry_path, std::string_view reason) {
  return "refused to unpack `" + std::string(entry_path) + "`: " + std::string(reason);
}

std::string link_outside(std::string_view entry_path, std::string_view target) {
  return refusal(entry_path, "its link target `" + std::string(target) + "` is outside the app");
}

// The parts between slashes without empty ones; a "." counts only as a leading component (as
// in "./Contents/..."), elsewhere it is dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Capped at the path's length: with npos, `end + 1` would wrap to 0 and the loop would never
    // end.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && (part != "." || (parts.empty() && start == 0))) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool climbs(const std::vector<std::string_view>& parts) {
  for (std::string_view part : parts)
    if (part == "..") return true;
  return false;
}

}  // namespace

std::expected<std::filesystem::path, std::string> place_below_staging(std::string_view entry_path) {
  if (entry_path.starts_with('/')) return std::unexpected(refusal(entry_path, "its path is absolute"));
  const auto parts = components(entry_path);
  if (climbs(parts)) return std::unexpected(refusal(entry_path, "its path climbs out with `..`"));
  std::filesystem::path relative;
  // Starts at 1 to drop the first component: `./Contents/x` and `App.app/Contents/x` both give
  // `Contents/x`.
  for (std::size_t i = 1; i < parts.size(); ++i) relative /= std::string(parts[i]);
  return relative;
}

std::expected<void, std::string> check_symlink_target(std::string_view entry_path,
                                                      const std::filesystem::path& relative_destination,
                                                      std::string_view target) {
  if (target.starts_with('/')) return std::unexpected(link_outside(entry_path, target));
  // Depth below the staging directory of the folder that holds the link, then walk the target.
  std::size_t depth = 0;
  for (const auto& part : relative_destination.parent_path()) {
    if (!part.empty()) ++depth;
  }
  // A link at `Contents/MacOS/app` starts at depth 2: `../../x` goes 1, 0, 1 and passes, while a
  // third `..` meets depth 0 and is refused.
  for (std::string_view part : components(target)) {
    if (part == ".") continue;
    if (part != "..") {
      ++depth;
    } else if (depth-- == 0) {
      return std::unexpected(link_outside(entry_path, target));
    }
  }
  return {};
}

std::expected<std::filesystem::path, std::string> place_hard_link_target(std::string_view entry_path,
                                                                         std::string_view target) {
  // Tested here first so that the refusal names both the link and its target; place_below_staging
  // would name the target alone.
  if (target.starts_with('/') || climbs(components(target))) return std::unexpected(link_outside(entry_path, target));
  return place_below_staging(target);
}

std::string unpack_failure(std::string_view entry_path, const std::filesystem::path& destination) {
  return "failed to unpack `" + std::string(entry_path) + "` into `" + destination.string() + "`";
}

}  // namespace kalvoren::update::install
