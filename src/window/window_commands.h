#pragma once
// The "window" namespace: the operations the page's title bar and drag region send, and the cheap
// read-only facts about a window.
#include "bridge/runtime.h"

namespace kalvoren::window {

class WindowCommands final : public bridge::CommandNamespace {
 public:
  std::string_view name() const override { return "window"; }
  // The window work runs on the main thread, answered from there: it never waits for a worker,
  // so the title bar keeps working while long downloads hold the pool.
  void invoke(bridge::CallContext& context, const bridge::Invocation& call,
              bridge::Resolver resolve) override;
};

}  // namespace kalvoren::window
