#pragma once
// The progress events of a download: `Started` once with the content length, `Progress` per
// piece, `Finished` after the last. The network hands over small pieces (16 KiB from libcurl), so
// pieces are gathered before they are sent: a 200 MB archive makes hundreds of events rather than
// thousands, and the page is not kept busy evaluating them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "update/check/json_value.h"

namespace kalvoren::update {

class ProgressReporter {
 public:
  using Send = std::function<void(const Json& event)>;
  using Clock = std::chrono::steady_clock;

  // A gathered piece is sent when it reaches `gather_bytes`, or when `gather_time` has passed since
  // the last event (about a frame), whichever comes first.
  explicit ProgressReporter(Send send, std::size_t gather_bytes = 256 * 1024,
                            Clock::duration gather_time = std::chrono::milliseconds(16));

  // The body's first piece has arrived: `Started`, then that piece is counted.
  void started(std::optional<std::uint64_t> content_length);
  void received(std::size_t bytes);
  // Sends what is still gathered, then `Finished`.
  void finished();

  std::uint64_t bytes_reported() const { return reported_; }

 private:
  void flush();

  Send send_;
  std::size_t gather_bytes_;
  Clock::duration gather_time_;
  std::size_t gathered_ = 0;
  std::uint64_t reported_ = 0;
  Clock::time_point last_sent_{};
};

// The three event shapes, members in order.
Json started_event(std::optional<std::uint64_t> content_length);
Json progress_event(std::uint64_t chunk_length);
Json finished_event();

}  // namespace kalvoren::update
