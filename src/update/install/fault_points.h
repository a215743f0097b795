#pragma once
// Steps of an installation that tests can make fail. Builds without test hooks carry no fault
// table: there `injected_fault` is a constant 0 and the calls to the table are discarded.
#include "build_config.h"

namespace kalvoren::update::install {

enum class InstallStep {
  kMakeBackupDirectory,
  kMakeStagingDirectory,
  kUnpack,
  kExchange,
  kMoveAway,  // bundle -> backup path
  kMoveIn,    // staging directory -> bundle path
  kRollback,  // backup path -> bundle path
  kRescueToParent,
  kRescueToHome,
};

namespace test_hooks {
// Armed faults: the step fails with `error` (an errno value) every time it is reached.
void inject_fault(InstallStep step, int error);
void clear_faults();
int armed_fault(InstallStep step);
}  // namespace test_hooks

// The errno value the step must fail with, or 0 to run it for real.
inline int injected_fault(InstallStep step) {
  if constexpr (build::kTestHooks) return test_hooks::armed_fault(step);
  return 0;
}

}  // namespace kalvoren::update::install
