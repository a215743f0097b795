// Compiled only into builds with test hooks.
#include <mutex>

#include "update/check/rollout.h"

namespace kalvoren::update::test_hooks {

namespace {
// Guards both overrides below, so one thread can set them while another reads; the getters return
// copies made under the lock.
std::mutex g_lock;
// Empty means no override, so passing nullopt to the setter removes one set earlier.
std::optional<RolloutTime> g_now;
std::optional<std::filesystem::path> g_machine_id_path;
}  // namespace

void set_rollout_clock(std::optional<RolloutTime> now) {
  const std::lock_guard lock(g_lock);
  g_now = now;
}

void set_machine_id_path(std::optional<std::filesystem::path> path) {
  const std::lock_guard lock(g_lock);
  g_machine_id_path = std::move(path);
}

std::optional<RolloutTime> rollout_clock_override() {
  const std::lock_guard lock(g_lock);
  return g_now;
}

std::optional<std::filesystem::path> machine_id_path_override() {
  const std::lock_guard lock(g_lock);
  return g_machine_id_path;
}

}  // namespace kalvoren::update::test_hooks
