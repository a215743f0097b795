#pragma once
// Getting an installation onto the disk before and after the rename that makes it the bundle: a
// power cut right after the exchange must find whole files, not a bundle of empty ones.
#include <filesystem>

namespace kalvoren::update::install {

// Writes every file and folder below `root` (and itself) to the disk. 0, or the errno of the
// failure.
int flush_tree(const std::filesystem::path& root) noexcept;

// Writes a folder's entries to the disk, so that a rename in it lasts; a failure is only reported
// on standard error, since the rename itself has happened.
void flush_folder(const std::filesystem::path& folder) noexcept;

}  // namespace kalvoren::update::install
