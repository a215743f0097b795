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
#include "update/restart/shown_report.h"
#include "update/restart/watched_restart.h"
#include "update/updater_plugin.h"

namespace kalvoren::app {

namespace {
[[noreturn]] void fatal(const std::string& message, int status = 1) {
  std::cerr << message << std::endl;
  std::exit(status);
}
}  // namespace

int start(const StartOptions& options) {
  // Taken first, so that nothing started later inherits it.
  auto page_shown = update::take_shown_report();
  if constexpr (build::kTestHooks) {
    // A version that passes its check but dies at its real start, or never shows its page.
    if (const char* broken = std::getenv("KALVOREN_TEST_BROKEN_START")) {
      const std::string version(build::kVersion);
      if (broken == version + ":exit") fatal("kalvoren: this start fails on purpose", 3);
      if (broken == version + ":silent") page_shown = {};
    }
  }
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
                            {.automation = options.automation, .unique = unique, .page_shown = std::move(page_shown)});
  if (!code) fatal("error while running the application: " + code.error());
  if (restart->load()) {
    // Everything has shut down: start the (possibly replaced) bundle again, then end.
    // After an update, the kept previous version watches the new one come up.
    const base::ProcessStart& process = base::process_start();
    const auto watched = update::start_watcher(process.executable, process.args);
    if (!(watched ? *watched : update::relaunch(process.executable, process.args)))
      std::cerr << "kalvoren: the program could not be started again" << std::endl;
    return 0;
  }
  return *code;
}

}  // namespace kalvoren::app
