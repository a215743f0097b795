/*
 * Runs a function on a new pthread with a chosen stack size and blocks until it ends. The
 * descriptor builder goes through this, and its result or failure comes back as an expected value.
 * Because the caller waits, the thread can borrow variables from the caller's stack.
 */
#include "app/descriptor_thread.h"

#include <pthread.h>

#include <optional>

namespace kalvoren::app {

namespace {
struct ThreadStart {
  const char* name;
  const std::function<void()>* body;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  pthread_setname_np(pthread_self(), start->name);
  (*start->body)();
  return nullptr;
}
}  // namespace

bool run_on_thread(const char* name, std::size_t stack_size, const std::function<void()>& body) {
  // std::thread cannot set a stack size, so this goes through pthread attributes.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // A refused size skips pthread_create, so the body does not run on a default stack instead; the
  // attributes are still destroyed.
  const bool sized = pthread_attr_setstacksize(&attributes, stack_size) == 0;
  ThreadStart start{name, &body};
  pthread_t thread;
  const bool started = sized && pthread_create(&thread, &attributes, thread_main, &start) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

std::expected<AppDescriptor, DescriptorFailure> build_descriptor_on_thread(
    const std::function<AppDescriptor()>& builder) {
  std::optional<AppDescriptor> result;
  const bool ran = run_on_thread(kDescriptorThreadName, kDescriptorStackSize, [&] {
    try {
      // Stays empty when the builder throws, which is how that case is recognised below.
      result = builder();
    } catch (...) {
      // Reported by the caller as an abnormal end of the thread.
    }
  });
  if (!ran) return std::unexpected(DescriptorFailure::ThreadNotStarted);
  if (!result) return std::unexpected(DescriptorFailure::EndedAbnormally);
  return std::move(*result);
}

}  // namespace kalvoren::app
