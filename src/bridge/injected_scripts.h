#pragma once
// The scripts that every page load of a window runs at document start, in order.
#include <string>
#include <string_view>
#include <vector>

namespace kalvoren::bridge {

std::vector<std::string> injected_scripts(std::string_view bridge_script,
                                          std::string_view window_label);

}  // namespace kalvoren::bridge
