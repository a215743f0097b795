#pragma once
// The end of a successful installation.
#include <filesystem>

#include "update/install/work_directories.h"

namespace kalvoren::update::install {

// Gives the bundle a new modification time (its result does not matter), keeps the previous
// bundle beside it (see prove/kept_bundle.h) and removes both work directories.
void finish_installation(const std::filesystem::path& bundle, const WorkDirectories& work);

}  // namespace kalvoren::update::install
