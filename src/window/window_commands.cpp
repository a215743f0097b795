/*
 * Turns a window command from the page into a WindowOp and has the runtime carry it out on the
 * chosen window. An unknown command or an unusable label is answered with an error before the
 * runtime is asked.
 */
#include "window/window_commands.h"

#include <map>

#include "bridge/arguments.h"

namespace kalvoren::window {

void WindowCommands::invoke(bridge::CallContext& context, const bridge::Invocation& call,
                            bridge::Resolver resolve) {
  using Op = bridge::WindowOp;
  static const std::map<std::string, Op, std::less<>> kOps = {
      {"minimize", Op::Minimize},
      {"toggle_maximize", Op::ToggleMaximize},
      {"internal_toggle_maximize", Op::ToggleMaximize},
      {"close", Op::Close},
      {"start_dragging", Op::StartDragging},
      {"is_maximized", Op::IsMaximized},
      {"is_minimized", Op::IsMinimized},
      {"is_fullscreen", Op::IsFullscreen},
      {"is_focused", Op::IsFocused},
      {"is_visible", Op::IsVisible},
      {"is_resizable", Op::IsResizable},
      {"title", Op::Title},
      {"inner_size", Op::InnerSize},
      {"outer_size", Op::OuterSize},
      {"scale_factor", Op::ScaleFactor},
  };
  const auto op = kOps.find(call.command);
  if (op == kOps.end()) return resolve(std::unexpected(bridge::command_not_found(call.command)));
  // Two layers: the outer result fails when the label cannot be used, while an empty optional
  // inside it means none was given, and value_or then falls back to call.window_label.
  const auto label = bridge::Arguments(call.args, call.command).optional_string("label");
  if (!label) return resolve(std::unexpected(label.error()));

  // The resolver moves into the callback, which then owns the duty to answer; it must not be used
  // here afterwards.
  context.runtime.window_call(label->value_or(call.window_label), op->second,
                              [resolve = std::move(resolve)](bridge::WindowResult result) {
                                if (!result) return resolve(std::unexpected(result.error()));
                                resolve(std::move(*result));
                              });
}

}  // namespace kalvoren::window
