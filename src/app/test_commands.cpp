/*
 * Provides two commands that load the path from the program to the page, one through a channel and
 * one through bare script evaluations. Each checks its arguments, hands the work to a task of the
 * runtime and answers null without waiting for it. The tasks own copies of the arguments they use.
 */
#include "app/test_commands.h"

#include "bridge/arguments.h"
#include "bridge/channel.h"

namespace kalvoren::app {

namespace {

bridge::CommandResult test_channel(bridge::CallContext& context, const bridge::Invocation& call) {
  const bridge::Arguments args(call.args, call.command);
  const auto text = args.required_string("onEvent");
  if (!text) return std::unexpected(text.error());
  auto channel = bridge::Channel::parse(*text, context.runtime, call.window_label);
  if (!channel) return std::unexpected(bridge::invalid_args("onEvent", call.command, channel.error()));
  const bridge::Json& messages = args.value("messages");
  if (!messages.is_array())
    return std::unexpected(bridge::invalid_args("messages", call.command, "expected a sequence"));
  // The channel moves into the task and the messages are copied, so the task does not refer to the
  // call's arguments after the return.
  context.runtime.spawn([channel = std::move(*channel), messages](std::stop_token) {
    for (const bridge::Json& m : messages) {
      if (m.contains("json")) {
        const std::size_t size = m["json"].get<std::size_t>();
        // The two quotes count towards the size: 10 sends eight x's in quotes. Sizes 0 and 1 both
        // send the empty string, two bytes long.
        channel.send(bridge::Json(std::string(size < 2 ? 0 : size - 2, 'x')));
      } else {
        bridge::Bytes bytes(m["bytes"].get<std::size_t>());
        // The cast wraps at 256, so byte 256 is 0 again.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
        channel.send(bytes);
      }
    }
  });
  return bridge::Json(nullptr);
}

// The floor of a channel: the same number of bare evaluations, each calling a page function.
bridge::CommandResult test_evaluate(bridge::CallContext& context, const bridge::Invocation& call) {
  const bridge::Arguments args(call.args, call.command);
  const auto function = args.required_string("function");
  const auto count = args.required_u32("count");
  if (!function) return std::unexpected(function.error());
  if (!count) return std::unexpected(count.error());
  bridge::Runtime& runtime = context.runtime;
  // The runtime is captured by reference and has to outlive the task.
  runtime.spawn([&runtime, label = call.window_label, function = *function, count = *count](std::stop_token stop) {
    // A stop request takes effect between two evaluations. dump() quotes and escapes the name:
    // function "f" at i = 2 evaluates window["f"](2).
    for (std::uint32_t i = 0; i < count && !stop.stop_requested(); ++i)
      runtime.evaluate(label, "window[" + bridge::Json(function).dump() + "](" + std::to_string(i) + ")");
  });
  return bridge::Json(nullptr);
}

}  // namespace

std::map<std::string, bridge::OwnCommand, std::less<>> test_commands() {
  return {{"test_channel", test_channel}, {"test_evaluate", test_evaluate}};
}

}  // namespace kalvoren::app
