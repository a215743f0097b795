/*
 * Bundles the application's fixed identity strings with the version and author from the build
 * configuration. A default-constructed PackageInfo is already complete, and each one owns its
 * strings, so changing one leaves the constants alone.
 */
#pragma once
#include <string>
#include <string_view>

#include "build_config.h"

namespace kalvoren::base {

inline constexpr std::string_view kProductName = "Kalvoren";
inline constexpr std::string_view kIdentifier = "com.tavelle.kalvoren";
inline constexpr std::string_view kDescription = "Kalvoren desktop client";
inline constexpr std::string_view kPackageName = "kalvoren";

struct PackageInfo {
  std::string product_name{kProductName};
  std::string version{build::kVersion};
  std::string identifier{kIdentifier};
  std::string description{kDescription};
  std::string package_name{kPackageName};
  std::string authors{build::kAuthor};
};

}  // namespace kalvoren::base
