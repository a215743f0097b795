#pragma once
// Facts about the process as it was when it started. The running executable's path is read once
// here: after an update has moved the installed files, the kernel's view of it follows the moved
// file, but the bundle path and the relaunch need the path as it was.
#include <filesystem>
#include <string>
#include <vector>

namespace kalvoren::base {

struct ProcessStart {
  std::filesystem::path executable;  // absolute path of the running executable at start
  std::vector<std::string> args;     // command-line arguments without the first
};

void record_process_start(int argc, char** argv);
const ProcessStart& process_start();

}  // namespace kalvoren::base
