#pragma once
// What the start routine prepares for the platform layer's run call.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/plugin.h"
#include "bridge/runtime.h"

namespace kalvoren::platform {

struct BuilderState {
  std::string bridge_script;
  std::vector<std::unique_ptr<bridge::Plugin>> plugins;  // in registration order
  std::map<std::string, bridge::OwnCommand, std::less<>> own_commands;
  bool default_menu = true;
  std::function<void()> setup = [] {};

  void register_plugin(std::unique_ptr<bridge::Plugin> plugin) { plugins.push_back(std::move(plugin)); }
};

}  // namespace kalvoren::platform
