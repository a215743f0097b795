#pragma once
// A named command namespace ("updater", "process") that the start routine registers.
#include <expected>
#include <string>
#include <string_view>


namespace kalvoren::app {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once when the application is built, with the JSON text of the plugin's entry of the
  // plugin settings (empty when it has none). An error stops the program's start.
  virtual std::expected<void, std::string> start(std::string_view settings_json) = 0;
};

}  // namespace kalvoren::app
