#pragma once
// The `app` scheme: maps each request of the web view to a page asset.
#include <string_view>

#include "assets/asset_store.h"
#include "base/scheme_message.h"

namespace kalvoren::assets {

inline constexpr std::string_view kPageOrigin = "app://localhost";

// Answers one request by its URL alone (method and headers are not consulted).
base::SchemeResponse serve(const AssetStore& store, std::string_view url);


}  // namespace kalvoren::assets
