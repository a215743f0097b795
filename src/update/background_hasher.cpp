/*
 * Hashes a growing buffer on its own thread while the caller is still filling it. The caller
 * reports progress through `ready`, then takes the result with `finish` or abandons the work by
 * destroying the object. The buffer must stay valid until the thread is joined.
 */
#include "update/background_hasher.h"

#include <algorithm>

namespace kalvoren::update {

namespace {
// The most hashed between two looks at the flags, so that abandoning is quick.
constexpr std::size_t kStepBytes = 4 << 20;
}  // namespace

BackgroundHasher::BackgroundHasher(const std::uint8_t* data) : data_(data), thread_([this] { run(); }) {}

BackgroundHasher::~BackgroundHasher() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BackgroundHasher::ready(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    ready_ = size;
  }
  // Small advances update `ready_` without waking the thread.
  if (size - woken_at_ >= kWakeBytes) {
    woken_at_ = size;
    wake_.notify_one();
  }
}

ArchiveHasher BackgroundHasher::finish(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    ready_ = size;
    finishing_ = true;
  }
  wake_.notify_one();
  thread_.join();
  // Read without the lock, since the join has ended the only thread that writes it.
  return hasher_;
}

void BackgroundHasher::run() {
  for (;;) {
    std::size_t until = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return abandoned_ || finishing_ || ready_ - hashed_ >= kWakeBytes; });
      if (abandoned_ || (finishing_ && hashed_ == ready_)) return;
      // With 10 MiB ready and finishing set, the steps end at 4, 8 and 10 MiB.
      until = std::min(ready_, hashed_ + kStepBytes);
    }
    hasher_.add({data_ + hashed_, until - hashed_});
    hashed_ = until;
  }
}

}  // namespace kalvoren::update
