#pragma once
// Whether an unpacked update is a whole bundle that can start: a publisher's packing mistake
// (an empty archive, one folder too many or too few) must not replace a working installation.
#include <expected>
#include <filesystem>
#include <string>

namespace kalvoren::update::install {

// `root` must hold Contents/Info.plist (a regular file) naming a program under
// "CFBundleExecutable" that is a plain file name, and Contents/MacOS/{that name} as a regular,
// executable file. The failure names what is missing.
std::expected<void, std::string> check_whole_bundle(const std::filesystem::path& root);

}  // namespace kalvoren::update::install
