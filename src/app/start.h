#pragma once

namespace kalvoren::app {

struct StartOptions {
  bool automation = false;  // let WebDriver drive the window (automation builds only)
};

// The start routine: prepares the bridge, registers the plugins and the own commands, builds the
// app descriptor and runs the application. Returns the exit code when the event loop ends; a
// start-up failure ends the process.
int start(const StartOptions& options);

}  // namespace kalvoren::app
