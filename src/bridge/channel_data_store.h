#pragma once
// Channel messages too large to push into the page wait here until the page fetches them.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "bridge/command.h"

namespace kalvoren::bridge {

class ChannelDataStore {
 public:
  std::uint32_t deposit(Payload body);
  // Removes and returns the body; nothing when the identifier is not in the store.
  std::optional<Payload> take(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, Payload> bodies_;
  std::uint32_t next_ = 0;
};

}  // namespace kalvoren::bridge
