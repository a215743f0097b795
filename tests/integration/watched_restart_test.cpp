// The watch over a restart into a new version, with tiny bundles whose programs come up, end or
// hang as the case needs: a version that does not show its page is undone and the kept one runs.
#include "update/restart/watched_restart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bundle_fixture.h"
#include "update/prove/kept_bundle.h"

namespace kalvoren::update {
namespace {

namespace fs = std::filesystem;

// A bundle of one program (a shell script) and its Info.plist.
void write_bundle(const fs::path& bundle, const std::string& version, const std::string& script) {
  test::write_file(bundle / "Contents/Info.plist",
                   "<plist><dict><key>CFBundleExecutable</key><string>kalvoren</string>"
                   "<key>CFBundleVersion</key><string>" +
                       version + "</string></dict></plist>");
  test::write_file(bundle / "Contents/MacOS/kalvoren", "#!/bin/sh\n" + script + "\n", 0755);
}

TEST(WatchedRestart, AVersionThatDoesNotShowItsPageIsUndoneAndTheKeptOneStarted) {
  struct Case {
    const char* name;
    std::string script;  // the new version's program
    bool keep = true;    // a previous version is kept
    std::string text;    // empty: it came up, nothing is undone
  };
  const std::string did_not = "Kalvoren 2.0.0 did not start (";
  const std::vector<Case> cases = {
      {"shows its page", "printf 1 >&3; sleep 1", true, ""},
      {"exits 1", "exit 1", true, did_not + "it ended with status 1); 1.0.0 was restored"},
      {"exits 0 before its page", "exit 0", true, did_not + "it ended with status 0); 1.0.0 was restored"},
      {"killed by a signal", "kill -ABRT $$", true,
       did_not + "it was killed by signal 6 (SIGABRT)); 1.0.0 was restored"},
      {"closes the descriptor without a word, then hangs", "exec 3>&-; sleep 30", true,
       did_not + "it did not show its window within 1 second); 1.0.0 was restored"},
      {"never shows its page", "sleep 30", true,
       did_not + "it did not show its window within 1 second); 1.0.0 was restored"},
      {"nothing kept to put back", "exit 1", false,
       did_not + "it ended with status 1); 1.0.0 could not be put back: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir sandbox;
    const fs::path bundle = sandbox.path() / "apps/Kalvoren.app";
    const fs::path record = sandbox.path() / "started.txt";
    write_bundle(bundle, "2.0.0", c.script);
    // The kept version records how it was started again.
    if (c.keep) write_bundle(prove::kept_bundle_of(bundle), "1.0.0", "echo \"$@\" > " + record.string());
    const test::Manifest kept = c.keep ? test::manifest(prove::kept_bundle_of(bundle)) : test::Manifest{};
    const test::Manifest installed = test::manifest(bundle);
    const std::vector<std::string> args{"--one", "two words"};

    const auto rollback =
        watch_new_version(bundle, args, start_new_version(bundle, args), "1.0.0", std::chrono::seconds(1), nullptr);

    if (c.text.empty()) {
      EXPECT_FALSE(rollback) << rollback->text;
      EXPECT_EQ(test::manifest(bundle), installed);
      EXPECT_EQ(test::manifest(prove::kept_bundle_of(bundle)), kept);
      continue;
    }
    ASSERT_TRUE(rollback);
    EXPECT_EQ(rollback->text, c.text);
    if (!c.keep) {
      EXPECT_EQ(test::manifest(bundle), installed);
      continue;
    }
    EXPECT_EQ(test::manifest(bundle), kept);
    EXPECT_EQ(test::directory_names(bundle.parent_path()), std::vector<std::string>{"Kalvoren.app"});
    // The shell creates the file before it writes the line: wait for the whole line.
    for (int i = 0; i < 200 && (!fs::exists(record) || !test::read_file(record).ends_with('\n')); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(test::read_file(record), "--one two words\n");
  }
}

}  // namespace
}  // namespace kalvoren::update
