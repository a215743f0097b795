#pragma once
// What a bundle's Contents/Info.plist says about it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kalvoren::update {

// The text under "CFBundleExecutable" (XML or binary property list); none when the file is
// missing, unreadable, has no such text, or the text is not a plain file name (it names a file
// in Contents/MacOS, never a path that leaves it).
std::optional<std::string> bundle_executable_name(const std::filesystem::path& bundle);

// The text under "CFBundleVersion": the version the bundle says it is.
std::optional<std::string> bundle_version(const std::filesystem::path& bundle);

// A single path component: not empty, no "/", no NUL, not "." or "..".
bool is_plain_file_name(std::string_view name);

}  // namespace kalvoren::update
