#pragma once
// The end of a successful installation.
#include <filesystem>

#include "update/install/work_directories.h"

namespace kalvoren::update::install {

// Gives the bundle a new modification time (its result does not matter) and removes
// both work directories: the staging directory holds the old bundle, or nothing, by now.
void finish_installation(const std::filesystem::path& bundle, const WorkDirectories& work);

}  // namespace kalvoren::update::install
