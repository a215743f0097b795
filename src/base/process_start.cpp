/*
 * Keeps one process-wide record that record_process_start fills and process_start hands out by
 * reference, so recording has to come before reading.
 */
#include "base/process_start.h"

#include <system_error>

namespace kalvoren::base {

namespace {
ProcessStart g_start;
}

void record_process_start(int argc, char** argv) {
  std::error_code error;
  g_start.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error && argc > 0) g_start.executable = std::filesystem::absolute(argv[0], error);
  // With argc at 0 both ends equal argv, so the list ends up empty.
  g_start.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const ProcessStart& process_start() { return g_start; }

}  // namespace kalvoren::base
