/*
 * Sends numbered items to a page callback by evaluating script in its window. Small messages
 * travel inside the script itself; large ones are deposited in the window's store, and the script
 * makes the page call the channel-fetch command, which ends in fetch_channel_data. Both ways take
 * their index from the counter that all copies share, and the destructor of that shared state
 * sends the end item.
 */
#include "bridge/channel.h"

#include "bridge/bridge_script.h"
#include "bridge/transport.h"
#include "base/scheme_message.h"
#include "base/text.h"

namespace kalvoren::bridge {

// Bytes 1 and 255 give new Uint8Array([1,255]).buffer; no bytes give an empty array, still a valid
// expression.
std::string bytes_literal(const Bytes& bytes) {
  std::string out = "new Uint8Array([";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  return out + "]).buffer";
}

std::string run_callback_script(std::uint32_t callback, std::string_view item) {
  return "window.__BRIDGE__.runCallback(" + std::to_string(callback) + ", " + std::string(item) +
         ")";
}

// "__CHANNEL__:7" gives a channel for callback 7.
std::expected<Channel, std::string> Channel::parse(std::string_view text, Runtime& runtime,
                                                   std::string window_label) {
  if (!text.starts_with(kChannelPrefix)) return std::unexpected("invalid channel string");
  const auto id = base::parse_u32(text.substr(kChannelPrefix.size()));
  if (!id) return std::unexpected("invalid channel ID");
  return Channel(*id, runtime, std::move(window_label));
}

Channel::Channel(std::uint32_t callback, Runtime& runtime, std::string window_label)
    : state_(std::make_shared<State>(callback, runtime, std::move(window_label))) {}

// The counter now equals the number of items sent: after indexes 0, 1 and 2 the end item carries
// 3. The runtime is held by reference, so it must outlive every copy of the channel.
Channel::State::~State() {
  runtime.evaluate(window_label,
                   run_callback_script(callback, "{ end: true, index: " +
                                                     std::to_string(counter.load()) + " }"));
}

void Channel::send(const Json& message) const {
  std::string text = message.dump();
  if (text.size() < kPushedJsonLimit) return deliver({}, std::move(text));
  deliver(message, {});
}

// Even an empty message has a non-empty literal, so deliver never mistakes it for a body to fetch.
void Channel::send(const Bytes& message) const {
  if (message.size() < kPushedBytesLimit) return deliver({}, bytes_literal(message));
  deliver(message, {});
}

void Channel::deliver(Payload body, std::string pushed) const {
  // The index is taken atomically before delivery, because a fetched item can arrive after a
  // smaller one that was sent later.
  const std::uint32_t index = state_->counter.fetch_add(1);
  const std::string at = std::to_string(index);
  const std::uint32_t callback = state_->callback;
  if (!pushed.empty()) {
    state_->runtime.evaluate(state_->window_label,
                             run_callback_script(callback, "{ message: " + pushed + ", index: " + at + " }"));
    return;
  }
  const auto store = state_->runtime.channel_data(state_->window_label);
  if (!store) return;  // the window is gone: the item is dropped
  const std::uint32_t data_id = store->deposit(std::move(body));
  state_->runtime.evaluate(
      state_->window_label,
      "window.__BRIDGE__.invoke(" + Json(kChannelFetchCommand).dump() + ", null, { headers: { " +
          Json(kChannelDataHeader).dump() + ": " + Json(std::to_string(data_id)).dump() +
          " } }).then((message) => " +
          run_callback_script(callback, "{ message, index: " + at + " }") +
          ", (error) => console.error('channel message ' + " + at + " + ' was lost:', error))");
}

// An absent header and one that is not a number get the same error. Taking removes the body, so a
// second fetch with the same identifier finds nothing.
CommandResult fetch_channel_data(ChannelDataStore& store,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
  const auto header = base::find_header(headers, kChannelDataHeader);
  const auto id = header ? base::parse_u32(*header) : std::nullopt;
  if (!id) return std::unexpected("missing channel id header");
  auto body = store.take(*id);
  if (!body) return std::unexpected("data not found");
  return std::move(*body);
}

}  // namespace kalvoren::bridge
