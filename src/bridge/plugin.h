#pragma once
// A named command namespace ("updater", "process") that the start routine registers.
#include <expected>
#include <string>
#include <string_view>

#include "bridge/runtime.h"

namespace kalvoren::bridge {

class Plugin : public CommandNamespace {
 public:
  // Called once when the application is built, with the JSON text of the plugin's entry of the
  // plugin settings (empty when it has none). An error stops the program's start.
  virtual std::expected<void, std::string> start(std::string_view settings_json) = 0;

  void invoke(CallContext&, const Invocation& call,
              Resolver resolve) override {
    resolve(std::unexpected(command_not_found(call.command)));
  }
};

}  // namespace kalvoren::bridge
