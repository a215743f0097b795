#pragma once
// Names that the two halves of the bridge agree on; none of them is visible to the page's code.
#include <string_view>

namespace kalvoren::bridge {

inline constexpr std::string_view kCallbackHeader = "Kalvoren-Callback";
inline constexpr std::string_view kErrorHeader = "Kalvoren-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Kalvoren-Invoke-Key";
inline constexpr std::string_view kResponseMarkerHeader = "Kalvoren-Response";  // "ok" / "error"
inline constexpr std::string_view kChannelDataHeader = "Kalvoren-Channel-Id";

// Members of a fallback message besides the call's own.
inline constexpr std::string_view kFallbackFlag = "__kalvorenFallback";
inline constexpr std::string_view kFallbackKey = "__kalvorenInvokeKey";

// The script message handler of the fallback path.
inline constexpr std::string_view kMessageHandlerName = "ipc";

}  // namespace kalvoren::bridge
