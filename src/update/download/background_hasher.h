#pragma once
// Hashing a download on a thread of its own while its bytes still arrive, so that receiving and
// hashing run side by side on two cores instead of one after the other on the receiving thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "update/verify/archive_hasher.h"

namespace kalvoren::update {

class BackgroundHasher {
 public:
  // `data` must stay where it is until finish(); a byte once made ready does not change.
  explicit BackgroundHasher(const std::uint8_t* data);
  // Abandons the hashing if finish() was not called.
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // The bytes [0, size) are final. The thread is woken once per kWakeBytes, not per call.
  void ready(std::size_t size);
  // Ends the thread, hashes what it had not reached up to `size` on the calling thread, and hands
  // over the hasher, which may go on inline.
  ArchiveHasher finish(std::size_t size);

  static constexpr std::size_t kWakeBytes = 1 << 20;

 private:
  void run();
  void stop();

  // No lock on the filler's path: it publishes every piece.
  const std::uint8_t* data_;
  std::atomic<std::size_t> ready_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint32_t> signal_{0};  // bumped to wake the thread
  std::size_t woken_at_ = 0;  // the filler's own
  std::size_t hashed_ = 0;    // the thread's own until it is joined
  ArchiveHasher hasher_;      // likewise
  std::thread thread_;
};

}  // namespace kalvoren::update
