#include "bridge/bridge_script.h"

#include <nlohmann/json.hpp>

#include "bridge/scripts.h"

namespace kalvoren::bridge {

namespace {
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string json_string(std::string_view text) { return nlohmann::json(text).dump(); }
}  // namespace

std::string fill_bridge_script(std::string_view script_template, const BridgeScriptValues& values) {
  std::string script(script_template);
  replace_all(script, kEncodeMessagePlaceholder, values.encode_message);
  replace_all(script, kOsNamePlaceholder, json_string(values.os_name));
  replace_all(script, kFetchCommandPlaceholder, json_string(values.fetch_command));
  replace_all(script, kInvokeKeyPlaceholder, json_string(values.invoke_key));
  return script;
}

std::string make_bridge_script(std::string_view invoke_key) {
  return fill_bridge_script(scripts::kBridge, {scripts::kEncodeMessage, kOsName,
                                               kChannelFetchCommand, invoke_key});
}

}  // namespace kalvoren::bridge
