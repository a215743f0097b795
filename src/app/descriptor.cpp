#include "app/descriptor.h"

#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/window_icon.h"
#include "build_config.h"

namespace kalvoren::app {

AppDescriptor build_app_descriptor(const assets::AssetStore& assets) {
  if constexpr (build::kTestHooks) {
    // Lets the tests check how the program ends when building the descriptor fails.
    if (std::getenv("KALVOREN_TEST_FAIL_DESCRIPTOR"))
      throw std::runtime_error("descriptor builder failed on request");
  }

  AppDescriptor d;
  d.windows = {window::main_window()};
  std::string endpoint(build::kUpdateEndpoint);
  std::string pubkey(build::kUpdatePubkey);
  if constexpr (build::kTestHooks) {
    // Lets the end-to-end tests point the updater at their own server, with releases signed by a
    // key of their own.
    if (const char* test_endpoint = std::getenv("KALVOREN_TEST_UPDATE_ENDPOINT")) endpoint = test_endpoint;
    if (const char* test_pubkey = std::getenv("KALVOREN_TEST_UPDATE_PUBKEY")) pubkey = test_pubkey;
  }
  nlohmann::ordered_json updater;
  updater["endpoints"] = {endpoint};
  updater["pubkey"] = pubkey;
  // Only a list the release key signed, still current and not older than one seen, is read.
  updater["requireSignedManifest"] = true;
  updater["windows"] = {{"installMode", "passive"}};
  d.plugin_settings["updater"] = updater.dump();
  d.security.permission_manifests = bridge::permission_manifests();
  d.security.granted_permissions = bridge::granted_permissions();
  d.security.allow_list =
      bridge::resolve_allow_list(d.security.permission_manifests, d.security.granted_permissions);
  d.assets = &assets;
  d.default_window_icon = kDefaultWindowIcon;
  d.default_window_icon_size = kWindowIconSize;
  d.packaging = {{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                  "icons/icon.icns", "icons/icon.ico"},
                 "10.13",
                 "http://localhost:5173",
                 "../dist"};
  return d;
}

}  // namespace kalvoren::app
