/*
 * Holds the program's usage and version texts and prints one of them on request. The arguments are
 * scanned to the end before anything is written, so their order does not change the answer. An
 * empty result tells the caller to go on; a number is the status to end with.
 */
#include "app/command_line.h"

#include <cstring>
#include <iostream>

#include "base/package_info.h"
#include "build_config.h"

namespace kalvoren::app {

std::string usage_text(bool automation) {
  std::string text = automation ? "Usage: kalvoren [--automation]\n" : "Usage: kalvoren\n";
  text +=
      "       kalvoren --check\n"
      "       kalvoren --help | --version\n"
      "\n"
      "Opens the Kalvoren window. The menu entry starts it without arguments; started while it\n"
      "runs, it brings the running window forward and ends. Messages go to standard error.\n"
      "\n"
      "  --check        load everything a start loads, without a window, and end with status 0\n"
      "                 when all of it is there (an update runs a new version this way first)\n";
  if (automation) {
    text += "  --automation   let WebDriver drive the window (this build allows it; a release does not)\n";
  }
  text +=
      "  --notify TEXT  show TEXT as a desktop notification and end (the updater's restart\n"
      "                 watcher uses it)\n"
      "  --help         show this text and end\n"
      "  --version      show the version and end\n";
  return text;
}

std::string version_text() { return std::string(base::kProductName) + " " + std::string(build::kVersion) + "\n"; }

std::optional<int> answer_information_request(int argc, char** argv) {
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    // Only a whole argument counts, at any position after the program's name; others are passed
    // over.
    help = help || std::strcmp(argv[i], "--help") == 0;
    version = version || std::strcmp(argv[i], "--version") == 0;
  }
  if (!help && !version) return std::nullopt;
  // The usage wins when both are asked for. The flush makes a write error show in the stream
  // before the next line tests it.
  std::cout << (help ? usage_text(build::kAutomation) : version_text()) << std::flush;
  return std::cout ? 0 : 1;
}

}  // namespace kalvoren::app
