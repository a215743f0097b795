// Compiled only into builds with test hooks.
#include "update/net/transfer_limits.h"

#include <atomic>

namespace kalvoren::update::test_hooks {

namespace {
// Zero means no override: idle_limit() and max_unannounced_body() use these values only when they
// are above zero. Being atomic, they can be changed by one thread while a transfer on another
// reads them.
std::atomic<std::chrono::milliseconds::rep> g_idle_limit{0};
std::atomic<std::uint64_t> g_max_unannounced_body{0};
}  // namespace

void set_idle_limit(std::chrono::milliseconds limit) { g_idle_limit.store(limit.count()); }
void set_max_unannounced_body(std::uint64_t bytes) { g_max_unannounced_body.store(bytes); }
std::chrono::milliseconds idle_limit_override() { return std::chrono::milliseconds(g_idle_limit.load()); }
std::uint64_t max_unannounced_body_override() { return g_max_unannounced_body.load(); }

}  // namespace kalvoren::update::test_hooks
