#pragma once
// What the start routine prepares for the platform layer's run call.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/plugin.h"
#include "bridge/runtime.h"

namespace kalvoren::app {

struct BuilderState {
  std::string bridge_script;
  std::vector<std::unique_ptr<Plugin>> plugins;  // in registration order
  std::map<std::string, bridge::OwnCommand, std::less<>> own_commands;
  bool default_menu = true;
  std::function<void()> setup = [] {};

  void register_plugin(std::unique_ptr<Plugin> plugin) { plugins.push_back(std::move(plugin)); }
};

}  // namespace kalvoren::app
