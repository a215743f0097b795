// The new program's check before the exchange: staged programs that cannot run here are refused
// with their reason, and nothing of the installation changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "install_site.h"

namespace kalvoren::update::install {
namespace {

using test::Entry;
using test::Site;

// The sample bundle with another program in it.
std::vector<Entry> with_program(std::string program) {
  auto entries = test::sample_bundle("Kalvoren.app", "v2");
  for (Entry& e : entries)
    if (e.path == "Kalvoren.app/Contents/MacOS/kalvoren") e.data = std::move(program);
  return entries;
}

TEST(StartCheck, AProgramThatCannotStartHereIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::string program;
    std::string reason;              // after "the update cannot run here: "; empty: installs
    std::string after_program = {};  // the loader names the program by its path, then this
  };
  const std::vector<Case> cases = {
      {"the loader refuses it", test::read_file(KALVOREN_MISSING_LIBRARY_PROGRAM), "it ended with status 127: /",
       "/Contents/MacOS/kalvoren: error while loading shared libraries: libkalvoren_gone.so: cannot open shared "
       "object file: No such file or directory"},
      {"exits 1", "#!/bin/sh\necho 'no display for you' >&2\nexit 1\n", "it ended with status 1: no display for you"},
      {"killed by a signal", "#!/bin/sh\nkill -SEGV $$\n", "it was killed by signal 11 (SIGSEGV)"},
      {"runs past the limit", "#!/bin/sh\nsleep 60\n", "it did not finish its start within 1 second"},
      {"its interpreter is missing", "#!/nowhere/sh\n",
       "it could not be started: No such file or directory (os error 2)"},
      {"not the option it knows", "#!/bin/sh\n[ \"$*\" = --check ] || exit 9\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    const test::Manifest old = test::manifest(site.bundle);
    InstallOptions options{site.bundle, site.tmp, site.home, nullptr, {}};
    options.check_limit = std::chrono::seconds(1);
    const auto installed = install_update(test::make_archive(with_program(c.program)), options);
    if (c.reason.empty()) {
      EXPECT_TRUE(installed) << installed.error();
      continue;
    }
    ASSERT_FALSE(installed);
    const std::string expected = "the update cannot run here: " + c.reason;
    if (c.after_program.empty()) {
      EXPECT_EQ(installed.error(), expected);
    } else {
      EXPECT_TRUE(installed.error().starts_with(expected) && installed.error().ends_with(c.after_program))
          << installed.error();
    }
    EXPECT_EQ(test::manifest(site.bundle), old);
    EXPECT_EQ(test::directory_names(site.apps), std::vector<std::string>{"Kalvoren.app"});
    EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
  }
}

// A stop during the check ends the program at once and the installation with its own text.
TEST(StartCheck, AStopEndsTheCheckAndTheInstallation) {
  Site site;
  const test::Manifest old = test::manifest(site.bundle);
  std::stop_source stop;
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop.request_stop();
  });
  const auto installed = install_update(test::make_archive(with_program("#!/bin/sh\nsleep 60\n")),
                                        {site.bundle, site.tmp, site.home, nullptr, stop.get_token()});
  EXPECT_EQ(installed ? "(installed)" : installed.error(), "the installation was stopped");
  EXPECT_EQ(test::manifest(site.bundle), old);
  EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
}

}  // namespace
}  // namespace kalvoren::update::install
