// install_driver [--kill-at N] ARCHIVE BUNDLE TEMP_DIR HOME_DIR: installs an update archive file,
// as the app would from memory. install_driver [--kill-at N] --restore BUNDLE: puts the kept
// previous bundle back. For tests that kill an installation or a restore part-way: at random
// moments, or at the keep step's point N (prove::KeepPoint).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <vector>

#include "update/install/install_update.h"
#include "update/install/work_directories.h"
#include "update/prove/keep_points.h"
#include "update/prove/kept_bundle.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--kill-at") {
    kalvoren::update::prove::test_hooks::kill_at(static_cast<kalvoren::update::prove::KeepPoint>(std::atoi(argv[2])));
    argc -= 2;
    argv += 2;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--restore")
    return kalvoren::update::prove::restore_kept_bundle(argv[2], kalvoren::update::install::remove_tree) ? 0 : 1;
  if (argc != 5) {
    std::fprintf(stderr, "usage: install_driver ARCHIVE BUNDLE TEMP_DIR HOME_DIR\n");
    return 2;
  }
  std::vector<std::uint8_t> archive(std::filesystem::file_size(argv[1]));
  std::ifstream(argv[1], std::ios::binary).read(reinterpret_cast<char*>(archive.data()), archive.size());
  const auto installed = kalvoren::update::install::install_update(archive, {argv[2], argv[3], argv[4], nullptr, {}});
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  return 0;
}
