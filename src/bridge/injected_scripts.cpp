#include "bridge/injected_scripts.h"

#include "bridge/scripts.h"

namespace kalvoren::bridge {

std::vector<std::string> injected_scripts(std::string_view bridge_script,
                                          std::string_view /*window_label*/) {
  return {std::string(scripts::kInit), std::string(bridge_script)};
}

}  // namespace kalvoren::bridge
