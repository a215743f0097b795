#include "update/process_plugin.h"

#include <limits>

#include "bridge/arguments.h"

namespace kalvoren::update {

void ProcessPlugin::invoke(bridge::CallContext& context, const bridge::Invocation& call,
                           bridge::Resolver resolve) {
  if (call.command == "exit") {
    const bridge::Json& code = bridge::Arguments(call.args, call.command).value("code");
    if (!code.is_null() && !code.is_number_integer())
      return resolve(std::unexpected(bridge::invalid_args(
          "code", call.command, "invalid type: " + bridge::describe_json(code) + ", expected i32")));
    const auto value = code.is_null() ? 0 : code.get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
      return resolve(std::unexpected(bridge::invalid_args(
          "code", call.command, "invalid value: " + bridge::describe_json(code) + ", expected i32")));
    context.runtime.request_exit(static_cast<int>(value));
    return resolve(bridge::Json(nullptr));
  }
  if (call.command == "restart") {
    // The relaunch happens once the loop has ended and the platform layer has shut down (the
    // start routine reads the mark). A loop that is already ending still sees the mark.
    restart_->store(true);
    context.runtime.request_exit(kRestartExitCode);
    return resolve(bridge::Json(nullptr));
  }
  resolve(std::unexpected(bridge::command_not_found(call.command)));
}

}  // namespace kalvoren::update
