#pragma once
// Work directories that a killed installation by root left beside the bundle. Swept under root's
// lock (root_lock.h), so that no helper sweeps another's.
#include <filesystem>
#include <string_view>

namespace kalvoren::update::privileged {

// kWorkDirectoryPrefix, "_current_app" or "_updated_app", then six letters or digits.
bool is_work_directory_name(std::string_view name);

// Removes what a killed installation left in the bundle's folder: directories owned by root
// whose names are those of the work directories. Nothing else is touched.
void sweep_stale_work(const std::filesystem::path& bundle);

}  // namespace kalvoren::update::privileged
