/*
 * Checks the building blocks of installing an update: where archive entries and links may land,
 * how the old app is named when kept, and which directory the work happens in. The path, link and
 * naming tests work on strings alone. The last two use the real temporary directory, and the final
 * one creates two directories there and removes them again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update/install/entry_path.h"
#include "base/os_error.h"
#include "update/install/rescue.h"
#include "update/install/work_directories.h"

namespace kalvoren::update::install {
namespace {

// The first component goes whatever it is called, even ".", and later "." and empty components are
// skipped. An entry with nothing after it gives an empty path, meaning the staging directory
// itself. Only a component that is exactly ".." counts as climbing, so "b..c" and "..d" are
// ordinary names.
TEST(InstallParts, EntryPathsLoseTheirFirstComponentAndStayBelowStaging) {
  const std::pair<const char*, const char*> placed[] = {
      {"Kalvoren.app/Contents/MacOS/kalvoren", "Contents/MacOS/kalvoren"},
      {"Other.app/Contents/", "Contents"},
      {"Kalvoren.app/", ""},
      {"Kalvoren.app", ""},
      {"./Contents/Info.plist", "Contents/Info.plist"},
      {"Kalvoren.app//Contents/./x", "Contents/x"},
      {"a/b..c/..d", "b..c/..d"},
  };
  for (const auto& [entry, relative] : placed) EXPECT_EQ(place_below_staging(entry), relative) << entry;

  // ".." is refused wherever it stands, even in "Kalvoren.app/Contents/..", which would not leave
  // the app.
  const std::pair<const char*, const char*> refused[] = {
      {"/etc/passwd", "refused to unpack `/etc/passwd`: its path is absolute"},
      {"Kalvoren.app/../x", "refused to unpack `Kalvoren.app/../x`: its path climbs out with `..`"},
      {"../x", "refused to unpack `../x`: its path climbs out with `..`"},
      {"Kalvoren.app/Contents/..", "refused to unpack `Kalvoren.app/Contents/..`: its path climbs out with `..`"},
  };
  for (const auto& [entry, text] : refused) EXPECT_EQ(place_below_staging(entry).error(), text) << entry;
}

// Unlike entry paths, a link target may contain "..", as long as following it from the link's own
// directory does not pass the top of the app. From "Contents/Top", ".." reaches the top and is
// allowed, while "../.." goes one above it and is not.
TEST(InstallParts, LinkTargetsMustStayInsideTheApp) {
  struct Case {
    const char* at;  // relative destination of the link
    const char* target;
    bool inside;
  };
  const Case cases[] = {
      {"Contents/Frameworks/C.framework/Versions/Current", "A", true},
      {"Contents/Frameworks/C.framework/C", "Versions/Current/C", true},
      {"Contents/Frameworks/Up", "../Resources", true},
      {"Contents/Top", "..", true},
      {"Contents/Top", "../..", false},
      {"Contents/a/b", "../../x/../y", true},
      {"Contents/a/b", "./../../../y", false},
      {"link", "/etc", false},
  };
  for (const Case& c : cases) {
    // The archive's name for the link is passed only to be quoted in the message; the target is
    // resolved from the relative destination.
    const auto checked = check_symlink_target("K.app/" + std::string(c.at), c.at, c.target);
    EXPECT_EQ(checked.has_value(), c.inside) << c.at << " -> " << c.target;
    if (!checked) {
      EXPECT_EQ(checked.error(), "refused to unpack `K.app/" + std::string(c.at) + "`: its link target `" + c.target +
                                     "` is outside the app");
    }
  }
  // A hard link names its target by archive path, not relative to the link, so the target loses
  // its first component just as an entry does.
  EXPECT_EQ(place_hard_link_target("K.app/h", "K.app/Contents/x"), "Contents/x");
  EXPECT_EQ(place_hard_link_target("K.app/h", "/etc/shadow").error(),
            "refused to unpack `K.app/h`: its link target `/etc/shadow` is outside the app");
  EXPECT_EQ(place_hard_link_target("K.app/h", "K.app/../../etc/shadow").error(),
            "refused to unpack `K.app/h`: its link target `K.app/../../etc/shadow` is outside the app");
}

// Only a final ".app" is taken off and put back after the suffix. Other dots belong to the name,
// so "Kalvoren.beta" and ".kalvoren" stay whole.
TEST(InstallParts, RescueNamesAndOsErrors) {
  EXPECT_EQ(rescue_name("/Applications/Kalvoren.app"), "Kalvoren (previous version).app");
  EXPECT_EQ(rescue_name("/opt/kalvoren"), "kalvoren (previous version)");
  EXPECT_EQ(rescue_name("/opt/Kalvoren.beta.app"), "Kalvoren.beta (previous version).app");
  EXPECT_EQ(rescue_name("/opt/.kalvoren"), ".kalvoren (previous version)");
  EXPECT_EQ(base::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(base::os_error_text(13), "Permission denied (os error 13)");
}

TEST(InstallParts, BaseDirectoryIsOnTheBundlesDevice) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  struct stat here {
  }, shm{};
  // Without a real device number the comparisons below would mean nothing, so the test stops here
  // on failure.
  ASSERT_EQ(::stat(tmp.c_str(), &here), 0);
  // The temporary directory is tried first and the bundle's parent second. Results are compared in
  // canonical form because the temporary path may itself be a symbolic link.
  EXPECT_EQ(choose_base_directory(here.st_dev, tmp, tmp / "x" / "Kalvoren.app"), std::filesystem::canonical(tmp));
  // A bundle that is a mount point of its own: on neither candidate's device.
  EXPECT_EQ(choose_base_directory(here.st_dev + 12345, tmp, tmp / "Kalvoren.app").error(),
            "temp directory is not on the same mount point as the app");
  // An unreadable temporary directory is skipped.
  EXPECT_EQ(choose_base_directory(here.st_dev, "/nonexistent/tmp", tmp / "Kalvoren.app"),
            std::filesystem::canonical(tmp));
  // Runs only where /dev/shm exists on another device: as the first candidate it is then passed
  // over for the bundle's parent.
  if (::stat("/dev/shm", &shm) == 0 && shm.st_dev != here.st_dev) {
    EXPECT_EQ(choose_base_directory(here.st_dev, "/dev/shm", tmp / "Kalvoren.app"), std::filesystem::canonical(tmp));
  }
}

TEST(InstallParts, WorkDirectoryNamesArePrefixAndSixRandomCharacters) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const auto work = make_work_directories(base);
  ASSERT_TRUE(work) << work.error();
  const std::string backup = work->backup.filename().string();
  const std::string staging = work->staging.filename().string();
  // Removed before the checks, so a failing one leaves nothing behind in the temporary directory.
  remove_tree(work->backup);
  remove_tree(work->staging);
  EXPECT_TRUE(backup.starts_with("kalvoren_current_app")) << backup;
  EXPECT_TRUE(staging.starts_with("kalvoren_updated_app")) << staging;
  for (const std::string& name : {backup, staging}) {
    // Both prefixes are 20 characters long, so one length, 26, fits both names. Stopping on a
    // mismatch also keeps size() - 6 below from wrapping around on a short name.
    ASSERT_EQ(name.size(), std::string("kalvoren_updated_app").size() + 6) << name;
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    for (char c : name.substr(name.size() - 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  }
  EXPECT_EQ(work->backup_path(), work->backup / "current_app");
}

}  // namespace
}  // namespace kalvoren::update::install
