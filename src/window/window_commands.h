#pragma once
// The "window" namespace: the operations the page's title bar and drag region send, and the cheap
// read-only facts about a window.
#include "bridge/runtime.h"

namespace kalvoren::window {

class WindowCommands final : public bridge::CommandNamespace {
 public:
  std::string_view name() const override { return "window"; }
  // Runs as a task of the worker pool; the window work itself happens on the main thread.
  void invoke(bridge::CallContext& context, const bridge::Invocation& call,
              bridge::Resolver resolve) override;
};

}  // namespace kalvoren::window
