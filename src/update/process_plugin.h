#pragma once
#include <atomic>
#include <memory>

#include "bridge/plugin.h"

namespace kalvoren::update {

// The exit code with which a restart ends the event loop.
inline constexpr int kRestartExitCode = 2147483647;

// Set by `restart`, read once the event loop has ended.
using RestartMark = std::shared_ptr<std::atomic<bool>>;

// The "process" namespace: exit and restart.
class ProcessPlugin final : public bridge::Plugin {
 public:
  explicit ProcessPlugin(RestartMark restart = std::make_shared<std::atomic<bool>>(false))
      : restart_(std::move(restart)) {}

  std::string_view name() const override { return "process"; }
  std::expected<void, std::string> start(std::string_view) override { return {}; }
  void invoke(bridge::CallContext& context, const bridge::Invocation& call,
              bridge::Resolver resolve) override;

 private:
  RestartMark restart_;
};

}  // namespace kalvoren::update
