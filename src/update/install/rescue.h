#pragma once
// After a failed exchange: when the bundle path was left empty, put the previous bundle where the
// user can find it and say where.
#include <filesystem>
#include <optional>
#include <string>

#include "update/install/work_directories.h"

namespace kalvoren::update::install {

// The start of the rescue's report, before the place.
inline constexpr std::string_view kPreviousAppLeftAt =
    "failed to install the update and to restore the previous app, which was left at ";

// "Kalvoren.app" -> "Kalvoren (previous version).app"
std::string rescue_name(const std::filesystem::path& bundle);

// Nothing to report (something is at the bundle path, or the previous bundle is nowhere to be
// found): the backup directory is removed and the result is empty. Otherwise the previous bundle
// is moved to the bundle's parent or the home directory under its rescue name (only where nothing
// exists yet; else it stays at the backup path, whose directory is then kept) and the result is
// "failed to install the update and to restore the previous app, which was left at {0}".
std::optional<std::string> rescue_previous_bundle(const std::filesystem::path& bundle, const WorkDirectories& work,
                                                  const std::filesystem::path& home);

}  // namespace kalvoren::update::install
