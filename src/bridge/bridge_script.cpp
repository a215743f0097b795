/*
 * Turns the bridge script's template into its finished text by plain text replacement.
 */
#include "bridge/bridge_script.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "bridge/scripts.h"

namespace kalvoren::bridge {

namespace {
// dump() adds the quotes and escapes, so the template must not quote these placeholders itself.
std::string json_string(std::string_view text) { return nlohmann::json(text).dump(); }
}  // namespace

std::string fill_bridge_script(std::string_view script_template, const BridgeScriptValues& values) {
  std::string script(script_template);
  // The encoder goes in first, so any of the other three placeholders inside its text are filled
  // by the calls below.
  base::replace_all(script, kEncodeMessagePlaceholder, values.encode_message);
  base::replace_all(script, kOsNamePlaceholder, json_string(values.os_name));
  base::replace_all(script, kFetchCommandPlaceholder, json_string(values.fetch_command));
  base::replace_all(script, kInvokeKeyPlaceholder, json_string(values.invoke_key));
  return script;
}

std::string make_bridge_script(std::string_view invoke_key) {
  return fill_bridge_script(scripts::kBridge, {scripts::kEncodeMessage, kOsName,
                                               kChannelFetchCommand, invoke_key});
}

}  // namespace kalvoren::bridge
