// The relaunch with a tiny bundle whose program records how it was started.
#include "update/restart/relaunch.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "bundle_fixture.h"

namespace kalvoren::update {
namespace {

namespace fs = std::filesystem;

// Each case lays out a fresh temporary directory with copies of the probe under the names relaunch
// could choose, calls relaunch, and reads back what the started copy recorded. The path to the
// record travels through the environment, which the started program inherits. As the program runs
// on its own, the test polls for the record before comparing its lines with the expected
// executable, parent, session and arguments.
std::string xml_info_plist(const std::string& executable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleName</key><string>Kalvoren</string>"
         "<key>CFBundleExecutable</key><string>" +
         executable + "</string></dict></plist>\n";
}

// The dictionary takes over the new string node, so freeing the dictionary frees both. The
// serialized bytes are a separate buffer, copied with an explicit length because a binary plist
// may contain zero bytes.
std::string binary_info_plist(const std::string& executable) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string(executable.c_str()));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(dict);
  return out;
}

// What the probe wrote, once it has (the relaunch does not wait for the program).
std::string wait_for_record(const fs::path& file) {
  // Gives up after 1000 waits of 10 ms, about ten seconds. Existence is enough to go on, since the
  // probe renames a finished file.
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return test::read_file(file);
}

TEST(Relaunch, StartsTheBundlesProgramOrTheExecutableItselfWithTheArguments) {
  enum class Plist { kNone, kXml, kBinary, kNamesMissingProgram, kNamesAPath };
  struct Case {
    const char* name;
    bool in_bundle;
    Plist plist;
    bool executable_exists;
    const char* started;  // "next" (the program Info.plist names), "self", or "" (nothing)
  };
  const Case cases[] = {
      {"Info.plist names the program", true, Plist::kXml, false, "next"},
      {"binary Info.plist", true, Plist::kBinary, true, "next"},
      {"no Info.plist", true, Plist::kNone, true, "self"},
      {"Info.plist names a missing program", true, Plist::kNamesMissingProgram, true, "self"},
      // A program name is a file in Contents/MacOS, never a path out of it.
      {"Info.plist names a path", true, Plist::kNamesAPath, true, "self"},
      {"outside a bundle", false, Plist::kNone, true, "self"},
      {"nothing to start", false, Plist::kNone, false, ""},
  };
  // A space, an empty string and non-ASCII bytes would show arguments being split, dropped or
  // re-encoded on the way.
  const std::vector<std::string> args = {"--flag", "two words", "", "\xc3\xbcnicode"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path bundle = dir.path() / "Kalvoren.app";
    const fs::path macos = bundle / "Contents/MacOS";
    const fs::path executable = c.in_bundle ? macos / "kalvoren" : dir.path() / "bin/kalvoren";
    const fs::path next = macos / "kalvoren-next";
    fs::create_directories(executable.parent_path());
    // Copies rather than links, so that /proc/self/exe names the file that was chosen.
    if (c.executable_exists) fs::copy_file(KALVOREN_RELAUNCH_PROBE, executable);
    if (c.plist != Plist::kNone) {
      fs::copy_file(KALVOREN_RELAUNCH_PROBE, next);
      // From Contents/MacOS, "../../elsewhere" resolves to this file. It exists and can run, so
      // falling back to the executable cannot be explained by a missing target.
      fs::copy_file(KALVOREN_RELAUNCH_PROBE, bundle / "elsewhere");
      const std::string named = c.plist == Plist::kNamesMissingProgram ? "gone"
                                : c.plist == Plist::kNamesAPath        ? "../../elsewhere"
                                                                       : "kalvoren-next";
      test::write_file(bundle / "Contents/Info.plist",
                       c.plist == Plist::kBinary ? binary_info_plist(named) : xml_info_plist(named));
    }
    const fs::path record = dir.path() / "record.txt";
    ::setenv("KALVOREN_PROBE_OUT", record.c_str(), 1);

    const bool started = relaunch(executable, args);

    if (std::string(c.started).empty()) {
      EXPECT_FALSE(started);
      continue;
    }
    ASSERT_TRUE(started);
    const fs::path expected = std::string(c.started) == "next" ? next : executable;
    std::vector<std::string> lines;
    std::istringstream record_text(wait_for_record(record));
    for (std::string line; std::getline(record_text, line);) lines.push_back(line);
    // Three facts and four arguments make seven lines; the empty argument still gives a bare
    // "arg=".
    ASSERT_EQ(lines.size(), 3 + args.size());
    EXPECT_EQ(lines[0], "exe=" + expected.string());
    EXPECT_NE(lines[1], "parent=" + std::to_string(::getpid())) << "the program must not be our child";
    EXPECT_EQ(lines[2], "session-leader=yes");
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(lines[3 + i], "arg=" + args[i]);
  }
  ::unsetenv("KALVOREN_PROBE_OUT");
}

}  // namespace
}  // namespace kalvoren::update
