#pragma once
// The `app` scheme: maps each request of the web view to a page asset.
#include <string_view>

#include "assets/asset_store.h"
#include "platform/scheme.h"

namespace kalvoren::assets {

inline constexpr std::string_view kPageOrigin = "app://localhost";

// Answers one request by its URL alone (method and headers are not consulted).
platform::SchemeResponse serve(const AssetStore& store, std::string_view url);

// Percent-decodes text; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Re-encodes bytes as UTF-8, replacing each invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kalvoren::assets
