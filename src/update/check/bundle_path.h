#pragma once
// Where the installed application bundle is, from the executable's path as it was at start.
#include <expected>
#include <filesystem>
#include <string>

namespace kalvoren::update {

// {folder}/Kalvoren.app/Contents/MacOS/{name} gives {folder}/Kalvoren.app. Any other place (an
// executable outside a bundle, a relative path, the file system's root as the bundle) fails with
// "Failed to determine updater package extract path.": no folder but a bundle is ever replaced.
std::expected<std::filesystem::path, std::string> bundle_path(const std::filesystem::path& executable);

}  // namespace kalvoren::update
