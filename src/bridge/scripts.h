#pragma once
// The injected scripts, embedded from src/bridge/scripts/ by the build.
#include <string_view>

namespace kalvoren::bridge::scripts {
extern const std::string_view kIpcHandler;     // window.ipc, the message-handler path
extern const std::string_view kInit;           // isShell and __BRIDGE__
extern const std::string_view kBridge;         // transport template, see bridge_script.h
extern const std::string_view kEncodeMessage;  // the message-encoding function
extern const std::string_view kMetadata;       // template: __KV_WINDOW_LABEL__
extern const std::string_view kCore;           // callback registry and invoke
extern const std::string_view kPlugins;        // path, events, drag region, print
}  // namespace kalvoren::bridge::scripts
