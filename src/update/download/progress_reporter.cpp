/*
 * Builds the download events and throttles them: received() adds up piece sizes, and flush() sends
 * the sum as one event once enough bytes or time have gathered. Calls go started(), received() per
 * piece, then finished().
 */
#include "update/download/progress_reporter.h"

namespace kalvoren::update {

Json started_event(std::optional<std::uint64_t> content_length) {
  Json data = Json::object();
  data["contentLength"] = content_length ? Json(*content_length) : Json(nullptr);
  Json event = Json::object();
  event["event"] = "Started";
  event["data"] = std::move(data);
  return event;
}

Json progress_event(std::uint64_t chunk_length) {
  Json data = Json::object();
  data["chunkLength"] = chunk_length;
  Json event = Json::object();
  event["event"] = "Progress";
  event["data"] = std::move(data);
  return event;
}

Json finished_event() {
  Json event = Json::object();
  event["event"] = "Finished";
  return event;
}

ProgressReporter::ProgressReporter(Send send, std::size_t gather_bytes, Clock::duration gather_time)
    : send_(std::move(send)), gather_bytes_(gather_bytes), gather_time_(gather_time) {}

void ProgressReporter::started(std::optional<std::uint64_t> content_length) {
  send_(started_event(content_length));
  // Opens the first time window; last_sent_ otherwise still holds the clock's epoch.
  last_sent_ = Clock::now();
}

void ProgressReporter::received(std::size_t bytes) {
  gathered_ += bytes;
  // With the defaults, sixteen 16 KiB pieces make 256 KiB and are sent as one event, or fewer once
  // 16 ms have passed.
  if (gathered_ >= gather_bytes_ || Clock::now() - last_sent_ >= gather_time_) flush();
}

void ProgressReporter::finished() {
  flush();
  send_(finished_event());
}

void ProgressReporter::flush() {
  // Keeps finished() from sending an empty Progress when the last piece was already flushed.
  if (gathered_ == 0) return;
  send_(progress_event(gathered_));
  reported_ += gathered_;
  gathered_ = 0;
  last_sent_ = Clock::now();
}

}  // namespace kalvoren::update
