// Compiled only into builds with test hooks.
#include "update/install/fault_points.h"

#include <array>
#include <atomic>

namespace kalvoren::update::install::test_hooks {

namespace {
// Sized from the last enumerator, 8 + 1 = 9 slots: a step added after kRescueToHome would index
// past the end.
constexpr std::size_t kSteps = static_cast<std::size_t>(InstallStep::kRescueToHome) + 1;
// 0 means no fault is armed, so injecting 0 disarms a step.
std::array<std::atomic<int>, kSteps> g_faults{};
}  // namespace

void inject_fault(InstallStep step, int error) { g_faults[static_cast<std::size_t>(step)].store(error); }

void clear_faults() {
  for (auto& fault : g_faults) fault.store(0);
}

int armed_fault(InstallStep step) { return g_faults[static_cast<std::size_t>(step)].load(); }

}  // namespace kalvoren::update::install::test_hooks
