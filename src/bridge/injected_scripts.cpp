/*
 * Assembles a window's start scripts, with its label written into the metadata script as a JSON
 * string.
 */
#include "bridge/injected_scripts.h"

#include <nlohmann/json.hpp>

#include "bridge/scripts.h"

namespace kalvoren::bridge {

std::vector<std::string> injected_scripts(std::string_view bridge_script,
                                          std::string_view window_label) {
  std::string metadata(scripts::kMetadata);
  const std::string label = nlohmann::json(window_label).dump();
  // The search resumes behind the inserted label, so a label that contains the placeholder itself
  // is not expanded again and the loop ends.
  for (auto at = metadata.find("__KV_WINDOW_LABEL__"); at != std::string::npos;
       at = metadata.find("__KV_WINDOW_LABEL__", at + label.size()))
    metadata.replace(at, std::string_view("__KV_WINDOW_LABEL__").size(), label);
  return {std::string(scripts::kIpcHandler), std::string(scripts::kInit), std::string(bridge_script),
          metadata, std::string(scripts::kCore), std::string(scripts::kPlugins)};
}

}  // namespace kalvoren::bridge
