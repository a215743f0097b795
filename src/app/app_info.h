#pragma once
#include "bridge/runtime.h"

namespace kalvoren::app {

// {"version":"0.1.0","debug":false}: any arguments are ignored.
bridge::CommandResult app_info(bridge::CallContext& context, const bridge::Invocation& invocation);

}  // namespace kalvoren::app
