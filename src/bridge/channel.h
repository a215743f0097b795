#pragma once
// A one-way stream of messages from native code to one callback of the page. Copies share the
// message counter; releasing the last copy sends the end item.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/command.h"
#include "bridge/runtime.h"

namespace kalvoren::bridge {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// Bodies at or above these sizes are fetched by the page instead of pushed into it.
inline constexpr std::size_t kPushedJsonLimit = 8192;
inline constexpr std::size_t kPushedBytesLimit = 1024;

class Channel {
 public:
  // From its text in the arguments: "__CHANNEL__:" and the callback identifier.
  // Fails with "invalid channel string" or "invalid channel ID".
  static std::expected<Channel, std::string> parse(std::string_view text, Runtime& runtime,
                                                   std::string window_label);

  Channel(std::uint32_t callback, Runtime& runtime, std::string window_label);

  // Sends one message; from any thread. An item that cannot be delivered is dropped.
  void send(const Json& message) const;
  void send(const Bytes& message) const;

  std::uint32_t callback() const { return state_->callback; }

 private:
  struct State {
    std::uint32_t callback;
    Runtime& runtime;
    std::string window_label;
    std::atomic<std::uint32_t> counter{0};
    ~State();  // the last copy is gone: the end item
  };
  // Pushes the item when `pushed` holds its script text, else deposits the body for a fetch.
  void deliver(Payload body, std::string pushed) const;
  std::shared_ptr<State> state_;
};

// Raw bytes as a script expression that makes an ArrayBuffer of them.
std::string bytes_literal(const Bytes& bytes);

// The script that pushes one item to a callback.
std::string run_callback_script(std::uint32_t callback, std::string_view item);

// The channel-fetch command: the data identifier from its header, the stored body.
CommandResult fetch_channel_data(ChannelDataStore& store,
                                 const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace kalvoren::bridge
