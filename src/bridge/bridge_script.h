#pragma once
// The page bridge script, made once per process from its template by four replacements.
#include <string>
#include <string_view>

namespace kalvoren::bridge {

// The channel-fetch command: exempt from the allow-list, answered by the bridge itself.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

// The operating-system name that the page sees.
#if defined(__APPLE__)
inline constexpr std::string_view kOsName = "macos";
#else
inline constexpr std::string_view kOsName = "linux";
#endif

struct BridgeScriptValues {
  std::string_view encode_message;  // script text, inserted as it is
  std::string_view os_name;         // inserted as a JSON string
  std::string_view fetch_command;   // inserted as a JSON string
  std::string_view invoke_key;      // inserted as a JSON string
};

inline constexpr std::string_view kEncodeMessagePlaceholder = "__KV_ENCODE_MESSAGE__";
inline constexpr std::string_view kOsNamePlaceholder = "__KV_OS_NAME__";
inline constexpr std::string_view kFetchCommandPlaceholder = "__KV_FETCH_COMMAND__";
inline constexpr std::string_view kInvokeKeyPlaceholder = "__KV_INVOKE_KEY__";

// Replaces every occurrence of each placeholder, in the order above.
std::string fill_bridge_script(std::string_view script_template, const BridgeScriptValues& values);

// The bridge script of this process, from the embedded template and encoder.
std::string make_bridge_script(std::string_view invoke_key);

}  // namespace kalvoren::bridge
