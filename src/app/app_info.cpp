/*
 * Answers a bridge command with the build's version and debug flag as one JSON object.
 */
#include "app/app_info.h"

#include "build_config.h"

namespace kalvoren::app {

bridge::CommandResult app_info(bridge::CallContext&, const bridge::Invocation&) {
  bridge::Json info;
  info["version"] = build::kVersion;
  info["debug"] = build::kDebug;
  return info;
}

}  // namespace kalvoren::app
