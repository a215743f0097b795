#pragma once
// The update check: fetch the release manifest, decide, choose this machine's download.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "update/check/check_arguments.h"
#include "update/net/http_client.h"
#include "update/check/json_value.h"
#include "update/check/release_manifest.h"
#include "update/check/signed_list.h"
#include "update/verify/semver.h"
#include "update/check/updater_settings.h"

namespace kalvoren::update {

// What the platform keys and URL placeholders are made of.
struct PlatformFacts {
  std::string os;           // "linux", "darwin"
  std::string arch;         // "x86_64"
  std::string bundle_type;  // "app" for our bundle layout
};
PlatformFacts this_platform();

struct CurrentRelease {
  SemVer version;
  std::filesystem::path executable;  // as it was when the process started
  PlatformFacts platform = this_platform();
  ListTrust list = {};  // used when the settings require a signed list
};

// Everything the download and the installation need, fixed when the check finds an update.
struct UpdateOffer {
  std::string current_version;  // canonical text
  std::string version;          // canonical text
  std::optional<DateTime> date;
  std::optional<std::string> date_text;  // `date` as the page receives it
  std::optional<std::string> body;
  Json raw_manifest;
  std::string download_url;
  std::string signature;
  std::vector<Header> headers;  // as given to the check, without the Accept it adds
  std::optional<Url> proxy;     // the download has no time limit
  UpdaterSettings settings;
  std::filesystem::path bundle_path;
};

// None: no update is offered.
using CheckOutcome = std::optional<UpdateOffer>;

// A release manifest is a few kilobytes; a body past this is refused as undecodable.
inline constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;

// Tries the endpoints in order; the error is the text the page receives. A stop request ends the
// transfer under way and fails the check. When the settings require a signed list, an endpoint's
// list counts only once its signature, times and version have passed (signed_list.h); a refusal
// is that endpoint's failure, as an unreadable list is, and so is a 204, which carries no
// signature. The newest accepted signing time is then remembered.
std::expected<CheckOutcome, std::string> check_for_update(const UpdaterSettings& settings,
                                                          const CheckArguments& arguments,
                                                          const CurrentRelease& current,
                                                          std::stop_token stop = {});

// { rid, currentVersion, version, date, body, rawJson }, in that order.
Json check_result_json(std::int64_t rid, const UpdateOffer& offer);

// Parts of the check, on their own.
std::string encode_version_text(std::string_view version);
std::string fill_placeholders(std::string url, std::string_view version_text, std::string_view target,
                              std::string_view arch, std::string_view bundle_type);
bool counts_as_update(const SemVer& offered, const SemVer& current, bool allow_downgrades);

}  // namespace kalvoren::update
