#pragma once
// Starting a program that outlives us.
#include <filesystem>
#include <string>
#include <vector>

namespace kalvoren::update {

// Starts `executable` with `args` (argv[0] is the executable's path) in a session of its own,
// through a short-lived intermediate process so that it is not our child: nothing waits for it
// and it keeps running when we end. Its signal state is reset and it gets no descriptors of ours
// but the standard three. True when the program was started (its exec succeeded).
bool start_detached(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace kalvoren::update
