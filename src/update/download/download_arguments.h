#pragma once
// The arguments of `plugin:updater|download_and_install`, `download` and `install`.
// `restartAfterInstall` is read for its type and has no effect here: restarting is its own command.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "bridge/resource_table.h"
#include "update/net/http_client.h"

namespace kalvoren::update {

struct DownloadArguments {
  bridge::ResourceId rid = 0;                  // the offer
  std::string on_event;                        // the channel's text
  std::optional<std::vector<Header>> headers;  // replace the offer's; checked when the download starts
  std::optional<std::uint64_t> timeout;        // milliseconds, for the whole download
};

struct InstallArguments {
  bridge::ResourceId update_rid = 0;  // the offer
  bridge::ResourceId bytes_rid = 0;   // the downloaded bytes
};

// For `download_and_install` and `download` (named by `command` in the failure texts).
std::expected<DownloadArguments, std::string> parse_download_arguments(const bridge::Payload& args,
                                                                       std::string_view command);
std::expected<InstallArguments, std::string> parse_install_arguments(const bridge::Payload& args);

}  // namespace kalvoren::update
