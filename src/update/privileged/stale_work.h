#pragma once
// Work directories that a killed installation by root left beside the bundle, and the lock that
// keeps root's installations of one bundle from sweeping each other's.
#include <expected>
#include <filesystem>
#include <string>

#include "base/unique_fd.h"

namespace kalvoren::update::privileged {

// A lock on the running helper's own file, held while the descriptor is open: the user's side
// holds the lock on the bundle's folder while it waits, but root's helper may outlive it.
// Fails at once with kInstallationUnderWay while another helper holds it.
std::expected<base::UniqueFd, std::string> lock_root_installation();

// Removes what a killed installation left in the bundle's folder: directories owned by root
// whose names are those of the work directories. Nothing else is touched.
void sweep_stale_work(const std::filesystem::path& bundle);

}  // namespace kalvoren::update::privileged
