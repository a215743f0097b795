#pragma once
// How much a transfer may wait and bring. Builds with test hooks can lower both, so that tests
// need not wait five minutes or send a gigabyte; elsewhere these are the constants below.
#include <chrono>
#include <cstdint>

#include "build_config.h"

namespace kalvoren::update {

// A transfer that receives nothing for this long (not a byte of headers or body, from the start
// of the connection on) is given up; a slow body that keeps moving is never cut short.
inline constexpr std::chrono::milliseconds kIdleLimit = std::chrono::minutes(5);

// The most that a body without a Content-Length may bring into memory.
inline constexpr std::uint64_t kMaxUnannouncedBody = std::uint64_t{1} << 30;

namespace test_hooks {
// Zero puts the constant back.
void set_idle_limit(std::chrono::milliseconds limit);
void set_max_unannounced_body(std::uint64_t bytes);
std::chrono::milliseconds idle_limit_override();
std::uint64_t max_unannounced_body_override();
}  // namespace test_hooks

inline std::chrono::milliseconds idle_limit() {
  if constexpr (build::kTestHooks) {
    if (const auto limit = test_hooks::idle_limit_override(); limit.count() > 0) return limit;
  }
  return kIdleLimit;
}

inline std::uint64_t max_unannounced_body() {
  if constexpr (build::kTestHooks) {
    if (const auto limit = test_hooks::max_unannounced_body_override(); limit > 0) return limit;
  }
  return kMaxUnannouncedBody;
}

}  // namespace kalvoren::update
