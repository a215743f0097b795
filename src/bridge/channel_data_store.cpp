/*
 * Keeps each body under a 32-bit identifier until it is taken once; one mutex guards the map and
 * the counter.
 */
#include "bridge/channel_data_store.h"

namespace kalvoren::bridge {

std::uint32_t ChannelDataStore::deposit(Payload body) {
  std::lock_guard lock(mutex_);
  while (bodies_.contains(next_)) ++next_;  // wraps around, skipping identifiers in use
  const std::uint32_t id = next_++;
  bodies_.emplace(id, std::move(body));
  return id;
}

std::optional<Payload> ChannelDataStore::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto it = bodies_.find(id);
  if (it == bodies_.end()) return std::nullopt;
  // Moved out first, because erase destroys the map's element.
  Payload body = std::move(it->second);
  bodies_.erase(it);
  return body;
}

}  // namespace kalvoren::bridge
