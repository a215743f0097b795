#pragma once
// Putting the staging directory at the bundle path.
#include <expected>
#include <filesystem>
#include <string>

namespace kalvoren::update::install {

struct MoveFailure {
  int error = 0;  // errno of the failed exchange or move
  bool permission_denied() const;
  std::string text() const;  // the operating system's error text
};

// Writes the staging directory to the disk, then exchanges the two directories in one step; where
// the file system cannot, moves the bundle to `backup_path` and the staging directory to the
// bundle path, and moves the bundle back when the second move fails. The bundle's folder is
// written to the disk after. A refused exchange (permission) is reported without trying the moves.
std::expected<void, MoveFailure> exchange_with_bundle(const std::filesystem::path& staging,
                                                      const std::filesystem::path& bundle,
                                                      const std::filesystem::path& backup_path);

}  // namespace kalvoren::update::install
