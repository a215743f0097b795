/*
 * Hashes a buffer on a second thread while its owner is still filling it. ready publishes how many
 * leading bytes are complete, run hashes up to that mark, and finish joins the thread and hashes
 * the remainder itself. The buffer is used in place, so it must stay valid until the thread has
 * ended.
 */
#include "update/download/background_hasher.h"

#include <algorithm>

namespace kalvoren::update {

namespace {
// Hashed between two looks at the stop flag, so that stopping is quick.
constexpr std::size_t kStepBytes = 256 << 10;
}  // namespace

BackgroundHasher::BackgroundHasher(const std::uint8_t* data) : data_(data), thread_([this] { run(); }) {}

BackgroundHasher::~BackgroundHasher() {
  if (thread_.joinable()) stop();
}

void BackgroundHasher::ready(std::size_t size) {
  ready_.store(size, std::memory_order_release);
  if (size - woken_at_ >= kWakeBytes) {
    woken_at_ = size;
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_one();
  }
}

ArchiveHasher BackgroundHasher::finish(std::size_t size) {
  // Joining first leaves hashed_ and hasher_ to the calling thread.
  stop();
  hasher_.add({data_ + hashed_, size - hashed_});
  return hasher_;
}

void BackgroundHasher::stop() {
  stopping_.store(true, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
  thread_.join();
}

void BackgroundHasher::run() {
  for (;;) {
    // Read before the flag and the size: a signal sent after this load changes the value, so the
    // wait below returns at once and does not miss it.
    const std::uint32_t seen = signal_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    const std::size_t ready = ready_.load(std::memory_order_acquire);
    if (ready - hashed_ < kWakeBytes) {
      signal_.wait(seen, std::memory_order_acquire);
      continue;
    }
    while (hashed_ < ready && !stopping_.load(std::memory_order_relaxed)) {
      const std::size_t until = std::min(ready, hashed_ + kStepBytes);
      hasher_.add({data_ + hashed_, until - hashed_});
      hashed_ = until;
    }
  }
}

}  // namespace kalvoren::update
