#pragma once
// The "updater" entry of the plugin settings: read once when the plugin starts.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/net/url.h"

namespace kalvoren::update {

struct WindowsSettings {
  std::optional<std::string> install_mode;
  std::vector<std::string> installer_args;
};

struct UpdaterSettings {
  std::vector<Url> endpoints;  // manifest URLs, tried in order
  std::string pubkey;          // base64 of the minisign public-key file
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  // The release list counts only with its signature beside it, current and not older than one
  // seen before; false: the list is taken as the endpoint serves it and no signature is fetched.
  bool require_signed_manifest = false;
  std::optional<WindowsSettings> windows;  // only the Windows installer uses it
};

// Reads the settings from their JSON text (empty text: no settings at all) and checks that every
// endpoint is https unless the insecure flag allows otherwise. A key given twice is refused,
// which is why this reads text and not an already parsed value.
std::expected<UpdaterSettings, std::string> read_updater_settings(std::string_view json_text);

}  // namespace kalvoren::update
