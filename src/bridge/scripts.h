#pragma once
// The injected scripts, embedded from src/bridge/scripts/ by the build.
#include <string_view>

namespace kalvoren::bridge::scripts {
extern const std::string_view kInit;           // isShell and __BRIDGE__
extern const std::string_view kBridge;         // template, see bridge_script.h
extern const std::string_view kEncodeMessage;  // the message-encoding function
}  // namespace kalvoren::bridge::scripts
