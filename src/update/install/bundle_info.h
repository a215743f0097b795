#pragma once
// What a bundle's Contents/Info.plist says about it.
#include <filesystem>
#include <optional>
#include <string>

namespace kalvoren::update {

// The text under "CFBundleExecutable" (XML or binary property list); none when the file is
// missing, unreadable or has no such text.
std::optional<std::string> bundle_executable_name(const std::filesystem::path& bundle);

}  // namespace kalvoren::update
