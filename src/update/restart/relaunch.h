#pragma once
// Starting the program again after an update (the relaunch of `plugin:process|restart`).
#include <filesystem>
#include <string>
#include <vector>

namespace kalvoren::update {

// `executable` is the running executable's path as it was at start, `args` the command-line
// arguments without the first. For an executable at B/Contents/MacOS/x, starts the program that
// B/Contents/Info.plist names under "CFBundleExecutable" (the bundle may have been replaced by one
// whose program has another name); failing that, or outside a bundle, the executable itself.
// Does not wait for it. True when a program was started.
bool relaunch(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace kalvoren::update
