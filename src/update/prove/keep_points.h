#pragma once
// Moments of the keep step (keeping the replaced version, putting the kept one back) at which
// tests end the process, as a kill or a power cut would. Builds without test hooks carry no
// table: there `reached` does nothing and its calls are discarded.
#include "build_config.h"

namespace kalvoren::update::prove {

enum class KeepPoint {
  kKeptMovedOff,         // an installation: the earlier kept version is off the kept name
  kExchanged,            // the new bundle is at the bundle path, the replaced one not yet kept
  kPreviousKept,         // the replaced version is kept, the earlier one not yet removed
  kRestoreKeptMovedOff,  // a restore: the kept version is off its name, not yet exchanged
  kRestoreExchanged,     // the kept version is back, the one it replaced not yet removed
};

namespace test_hooks {
// The process kills itself (SIGKILL) when it reaches `point`.
void kill_at(KeepPoint point);
void reached_point(KeepPoint point);
}  // namespace test_hooks

inline void reached(KeepPoint point) {
  if constexpr (build::kTestHooks) test_hooks::reached_point(point);
}

}  // namespace kalvoren::update::prove
