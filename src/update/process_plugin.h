#pragma once
#include "bridge/plugin.h"

namespace kalvoren::update {

// The "process" namespace: exit and restart.
class ProcessPlugin final : public bridge::Plugin {
 public:
  std::string_view name() const override { return "process"; }
  std::expected<void, std::string> start(std::string_view) override { return {}; }
  void invoke(bridge::CallContext& context, const bridge::Invocation& call,
              bridge::Resolver resolve) override;
};

}  // namespace kalvoren::update
