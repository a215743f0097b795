#pragma once
#include "app/plugin.h"

namespace kalvoren::update {

// The "updater" namespace: checks for, downloads and installs new releases.
class UpdaterPlugin final : public app::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  std::expected<void, std::string> start(std::string_view settings_json) override {
    settings_json_ = settings_json;  // read and validated with the update check
    return {};
  }

 private:
  std::string settings_json_;
};

}  // namespace kalvoren::update
