#pragma once
// Builds the app descriptor from the product's configuration and the embedded page.
#include "assets/asset_store.h"
#include "platform/app_descriptor.h"

namespace kalvoren::app {

using platform::AppDescriptor;

// Builds the descriptor. Pure: it only allocates. Runs on the descriptor thread.
AppDescriptor build_app_descriptor(const assets::AssetStore& assets);

}  // namespace kalvoren::app
