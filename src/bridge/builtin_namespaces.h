#pragma once
// The command namespaces that the platform layer brings besides "window".
#include <memory>
#include <vector>

#include "base/package_info.h"
#include "bridge/runtime.h"

namespace kalvoren::bridge {

// "resources" (close), "app" (the read-only facts), and "event", "image", "menu", "path", "tray",
// "webview", whose commands this page never sends and which answer "Command {name} not found".
std::vector<std::unique_ptr<CommandNamespace>> builtin_namespaces(const base::PackageInfo& package);

}  // namespace kalvoren::bridge
