// Compiled only into builds with test hooks.
#include "update/prove/keep_points.h"

#include <atomic>
#include <csignal>

namespace kalvoren::update::prove::test_hooks {

namespace {
std::atomic<int> g_kill_at{-1};
}  // namespace

void kill_at(KeepPoint point) { g_kill_at.store(static_cast<int>(point)); }

void reached_point(KeepPoint point) {
  if (g_kill_at.load() == static_cast<int>(point)) ::raise(SIGKILL);
}

}  // namespace kalvoren::update::prove::test_hooks
