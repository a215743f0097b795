#pragma once
// Builds the app descriptor on a thread of its own with an 8 MiB stack, and waits for it.
#include <expected>
#include <functional>

#include "app/descriptor.h"

namespace kalvoren::app {

inline constexpr std::size_t kDescriptorStackSize = 8 * 1024 * 1024;
inline constexpr const char* kDescriptorThreadName = "create-app-ctx";  // Linux allows 15 bytes

enum class DescriptorFailure {
  ThreadNotStarted,   // the thread could not be created with its stack
  EndedAbnormally,    // the builder threw
};

// Runs `body` on a new thread with the given stack size and name; waits for it. False when the
// thread could not be made.
bool run_on_thread(const char* name, std::size_t stack_size, const std::function<void()>& body);

std::expected<AppDescriptor, DescriptorFailure> build_descriptor_on_thread(
    const std::function<AppDescriptor()>& builder);

}  // namespace kalvoren::app
