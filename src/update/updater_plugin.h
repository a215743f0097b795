#pragma once
#include <memory>
#include <optional>

#include "bridge/plugin.h"
#include "update/download/download.h"
#include "update/privileged/privileged_runner.h"
#include "update/verify/semver.h"
#include "update/check/update_check.h"
#include "update/check/updater_settings.h"

namespace kalvoren::update {

// An update offer as the native object that a window's page refers to by its resource id.
struct UpdateOfferResource final : bridge::Resource {
  explicit UpdateOfferResource(UpdateOffer o) : offer(std::move(o)) {}
  const UpdateOffer offer;
};

// Verified archive bytes that `download` hands to the page, until `install` uses them or the page
// closes them.
struct DownloadedBytesResource final : bridge::Resource {
  explicit DownloadedBytesResource(DownloadedArchive a) : archive(std::move(a)) {}
  const DownloadedArchive archive;
};

// The "updater" namespace: checks for, downloads and installs new releases.
class UpdaterPlugin final : public bridge::Plugin {
 public:
  // `runner` asks for administrator rights when the bundle's folder is not writable.
  explicit UpdaterPlugin(std::shared_ptr<privileged::PrivilegedRunner> runner) : runner_(std::move(runner)) {}

  std::string_view name() const override { return "updater"; }
  // Reads and validates the settings; a failure stops the program's start.
  std::expected<void, std::string> start(std::string_view settings_json) override;

  // `check`, `download_and_install`, `download`, `install`: tasks of the worker pool that watch
  // the shutdown's stop request. Offers and downloaded bytes live in the calling window's
  // resource table; each call works on its own copy of the offer.
  void invoke(bridge::CallContext& context, const bridge::Invocation& call, bridge::Resolver resolve) override;

  // Valid after a successful start.
  const UpdaterSettings& settings() const { return *settings_; }
  const SemVer& current_version() const { return *current_version_; }

 private:
  void check(bridge::CallContext& context, const bridge::Invocation& call, bridge::Resolver resolve);
  void download(bridge::CallContext& context, const bridge::Invocation& call, bridge::Resolver resolve,
                bool then_install);
  void install(bridge::CallContext& context, const bridge::Invocation& call, bridge::Resolver resolve);
  std::expected<void, std::string> install_archive(const UpdateOffer& offer, const DownloadedArchive& archive,
                                                   std::stop_token stop) const;

  std::shared_ptr<privileged::PrivilegedRunner> runner_;
  std::optional<UpdaterSettings> settings_;
  std::optional<SemVer> current_version_;
};

}  // namespace kalvoren::update
