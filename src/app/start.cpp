#include "app/start.h"

#include <cstdlib>
#include <iostream>

#include "app/app_info.h"
#include "app/descriptor_thread.h"
#include "app/invoke_key.h"
#include "app/test_commands.h"
#include "build_config.h"
#include "assets/asset_store.h"
#include "bridge/bridge_script.h"
#include "platform/builder_state.h"
#include "platform/platform.h"
#include "base/process_start.h"
#include "update/process_plugin.h"
#include "update/restart/relaunch.h"
#include "update/updater_plugin.h"

namespace kalvoren::app {

namespace {
[[noreturn]] void fatal(const std::string& message, int status = 1) {
  std::cerr << message << std::endl;
  std::exit(status);
}
}  // namespace

int start(const StartOptions& options) {
  const auto invoke_key = make_invoke_key();
  if (!invoke_key) fatal("failed to read random bytes for the invoke key: " + invoke_key.error());

  platform::BuilderState state;
  state.bridge_script = bridge::make_bridge_script(*invoke_key);
  const auto restart = std::make_shared<std::atomic<bool>>(false);
  state.register_plugin(std::make_unique<update::UpdaterPlugin>(platform::privileged_runner()));
  state.register_plugin(std::make_unique<update::ProcessPlugin>(restart));
  state.own_commands.emplace("app_info", app_info);
  if constexpr (build::kTestHooks) state.own_commands.merge(test_commands());

  static const assets::AssetStore store(assets::kPageAssets);
  auto descriptor = build_descriptor_on_thread([] { return build_app_descriptor(store); });
  if (!descriptor) {
    if (descriptor.error() == DescriptorFailure::ThreadNotStarted) fatal("unable to create thread with 8MiB stack");
    fatal("the generated application context failed during its creation", 101);
  }

  // Automated test runs start many instances side by side; the tests of the one-instance rule
  // ask for it back.
  bool unique = !options.automation;
  if constexpr (build::kTestHooks) {
    if (std::getenv("KALVOREN_TEST_UNIQUE")) unique = true;
  }
  auto code = platform::run(std::move(state), std::move(*descriptor), *invoke_key,
                            {.automation = options.automation, .unique = unique});
  if (!code) fatal("error while running the application: " + code.error());
  if (restart->load()) {
    // Everything has shut down: start the (possibly replaced) bundle again, then end.
    const base::ProcessStart& process = base::process_start();
    if (!update::relaunch(process.executable, process.args))
      std::cerr << "kalvoren: the program could not be started again" << std::endl;
    return 0;
  }
  return *code;
}

}  // namespace kalvoren::app
