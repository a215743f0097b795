/*
 * Goes through the preparations of a start in order and ends at the first that fails, with one
 * line on standard error and status 1.
 */
#include "app/check_mode.h"

#include <iostream>

#include "app/descriptor_thread.h"
#include "app/invoke_key.h"
#include "assets/asset_store.h"
#include "bridge/bridge_script.h"
#include "update/verify/sodium_library.h"

namespace kalvoren::app {

namespace {
int failed(const std::string& what) {
  std::cerr << "kalvoren: the check failed: " << what << std::endl;
  return 1;
}
}  // namespace

int run_check_mode() {
  const auto invoke_key = make_invoke_key();
  if (!invoke_key) return failed("no random bytes for the invoke key: " + invoke_key.error());
  if (bridge::make_bridge_script(*invoke_key).empty()) return failed("the bridge script is empty");
  // Static, so the captureless lambda below can name it and the descriptor's pointer to it stays
  // valid.
  static const assets::AssetStore store(assets::kPageAssets);
  if (!build_descriptor_on_thread([] { return build_app_descriptor(store); }))
    return failed("the app descriptor could not be built");
  // Each entry is really decompressed and the bytes dropped; only success counts.
  for (const assets::AssetEntry& entry : store.table())
    if (!store.get(entry.key)) return failed("the page file " + std::string(entry.key) + " does not unpack");
  if (!update::sodium_ready()) return failed("the crypto library could not be initialised");
  return 0;
}

}  // namespace kalvoren::app
