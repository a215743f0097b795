#pragma once
#include <optional>

#include "bridge/plugin.h"
#include "update/semver.h"
#include "update/update_check.h"
#include "update/updater_settings.h"

namespace kalvoren::update {

// An update offer as the native object that a window's page refers to by its resource id.
struct UpdateOfferResource final : bridge::Resource {
  explicit UpdateOfferResource(UpdateOffer o) : offer(std::move(o)) {}
  const UpdateOffer offer;
};

// The "updater" namespace: checks for, downloads and installs new releases.
class UpdaterPlugin final : public bridge::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Reads and validates the settings; a failure stops the program's start.
  std::expected<void, std::string> start(std::string_view settings_json) override;

  // `check`: a task of the worker pool; an offer goes into the calling window's resource table.
  void invoke(bridge::CallContext& context, const bridge::Invocation& call,
              bridge::Resolver resolve) override;

  // Valid after a successful start.
  const UpdaterSettings& settings() const { return *settings_; }
  const SemVer& current_version() const { return *current_version_; }

 private:
  std::optional<UpdaterSettings> settings_;
  std::optional<SemVer> current_version_;
};

}  // namespace kalvoren::update
