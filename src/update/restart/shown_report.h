#pragma once
// How a program started by the restart's watcher tells it that its page is shown: one byte on
// the descriptor the environment names.
#include <functional>
#include <string_view>

namespace kalvoren::update {

inline constexpr std::string_view kShownDescriptorVariable = "KALVOREN_SHOWN_FD";

// Takes the descriptor out of the environment (nothing this program starts sees it) and returns
// what reports the page shown, once; empty when the program was not started by a watcher.
std::function<void()> take_shown_report();

}  // namespace kalvoren::update
