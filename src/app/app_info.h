#pragma once
#include "bridge/command.h"

namespace kalvoren::app {

// {"version":"0.1.0","debug":false}: any arguments are ignored.
bridge::CommandResult app_info(const bridge::Invocation& invocation);

}  // namespace kalvoren::app
