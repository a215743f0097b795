#pragma once
// The app descriptor: the compiled-in configuration record from which the platform layer opens the
// window, serves the page, checks the page's commands and configures the plugins.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "assets/asset_store.h"
#include "base/package_info.h"
#include "bridge/allow_list.h"
#include "window/window_definition.h"

namespace kalvoren::platform {

struct SecuritySettings {
  // No content-security policy and no extra response headers: pages are served unchanged.
  std::vector<bridge::NamespaceManifest> permission_manifests;
  std::vector<std::string> granted_permissions;
  bridge::AllowList allow_list;
};

struct PackagingMetadata {
  std::vector<std::string> icons;
  std::string minimum_system_version;
  std::string dev_url;        // development server of the page
  std::string frontend_dist;  // folder of the built page
};

struct AppDescriptor {
  base::PackageInfo package;
  std::vector<window::WindowDefinition> windows;
  // Namespace to the JSON text of its settings object (text, so that a reader can refuse a key
  // given twice).
  std::map<std::string, std::string> plugin_settings;
  SecuritySettings security;
  const assets::AssetStore* assets = nullptr;
  std::span<const std::uint8_t> default_window_icon;  // RGBA rows of a square icon
  int default_window_icon_size = 0;                    // its width and height in pixels
  PackagingMetadata packaging;
};

}  // namespace kalvoren::platform
