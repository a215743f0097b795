#include <cstdlib>

#include "build_config.h"
#include "platform/platform.h"
#include "update/privileged/pkexec_runner.h"

namespace kalvoren::platform {

std::shared_ptr<update::privileged::PrivilegedRunner> privileged_runner() {
  // polkit's pkexec shows the desktop's own administrator prompt; by its absolute path, since the
  // search path is the user's to change.
  std::string program = "/usr/bin/pkexec";
  if constexpr (build::kTestHooks) {
    // Tests put a runner without a prompt in its place (an absolute path).
    if (const char* test_program = std::getenv("KALVOREN_TEST_PRIVILEGED_RUNNER"); test_program && *test_program)
      program = test_program;
  }
  return std::make_shared<update::privileged::PkexecRunner>(program);
}

}  // namespace kalvoren::platform
