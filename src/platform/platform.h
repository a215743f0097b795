#pragma once
// The platform layer: application, event loop, windows, web views and their schemes. Only
// src/platform/ knows the toolkit; everything else sees this interface.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/builder_state.h"
#include "platform/app_descriptor.h"
#include "update/privileged/privileged_runner.h"

namespace kalvoren::platform {

struct RunOptions {
  bool automation = false;  // allow WebDriver to drive the window (automation builds only)
  // One instance per desktop session: a second start brings the running window forward and ends.
  bool unique = true;
  // Called once, on the main thread, when the first window has loaded its page.
  std::function<void()> page_shown;
};

// Builds the application from the prepared builder state and the descriptor (menu, plugins, the
// windows whose `create` is set) and runs the event loop on the calling thread, which must be the
// main thread. Returns the exit code when the loop ends, or an error when the application cannot
// be built (for example a plugin that refuses its settings).
// Asks for administrator rights for one shell command (the privileged bundle exchange of an
// update): the platform's own prompt.
std::shared_ptr<update::privileged::PrivilegedRunner> privileged_runner();

std::expected<int, std::string> run(BuilderState state, AppDescriptor descriptor, std::string invoke_key,
                                    RunOptions options);

// Tells the user something through the desktop's notification service when there is one; waits
// a few seconds at most. Needs no running application.
void notify_desktop(const std::string& summary, const std::string& body);

}  // namespace kalvoren::platform
