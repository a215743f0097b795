#pragma once
// Where the installed application bundle is, from the executable's path as it was at start.
#include <expected>
#include <filesystem>
#include <string>

namespace kalvoren::update {

// {folder}/Kalvoren.app/Contents/MacOS/{name} gives {folder}/Kalvoren.app; an executable outside
// a bundle gives its own directory. A path without a parent fails with
// "Failed to determine updater package extract path.".
std::expected<std::filesystem::path, std::string> bundle_path(const std::filesystem::path& executable);

}  // namespace kalvoren::update
