#include <gtest/gtest.h>

#include "app/command_line.h"

namespace kalvoren::app {
namespace {

// The usage names what the program takes, and --automation only where the build lets it work:
// a release that advertised it would answer it with a refusal.
TEST(CommandLine, UsageNamesTheOptionsOfTheBuild) {
  for (const bool automation : {false, true}) {
    const std::string usage = usage_text(automation);
    for (const char* option : {"  --check ", "  --notify TEXT ", "  --help ", "  --version "})
      EXPECT_NE(usage.find(option), std::string::npos) << option << " (automation " << automation << ")";
    EXPECT_EQ(usage.find("--automation") != std::string::npos, automation) << usage;
  }
}

}  // namespace
}  // namespace kalvoren::app
