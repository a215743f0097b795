// Every step of an installation made to fail (builds with test hooks only): no bundle is ever
// lost, the rescue reports where the previous one is, and no work directory stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "install_site.h"
#include "update/privileged/privileged_install.h"
#include "update/install/child_process.h"
#include "update/install/fault_points.h"

namespace kalvoren::update::install {

using namespace privileged;
namespace {

namespace fs = std::filesystem;
using test::Site;

// Stands in for the administrator prompt: refuses, or runs the program (the test runs as root).
class StandInRunner final : public PrivilegedRunner {
 public:
  explicit StandInRunner(bool grant) : grant_(grant) {}
  // Refuses before starting anything, or runs argv as a child of the test with the input passed on
  // and returns its exit code and output.
  std::expected<PrivilegedExit, std::string> run_as_administrator(const std::vector<std::string>& argv,
                                                                  InputPieces input, std::stop_token) override {
    // Counted before the refusal, so a dismissed prompt counts as one call just like a granted
    // one.
    ++calls;
    if (!grant_) return std::unexpected(std::string("administrator rights were not granted"));
    const auto ran = run_child(argv, input, {});
    // A child ended by a signal counts as not run; one that exits with a non-zero code is still
    // handed back, for the caller to judge.
    if (!ran || !ran->exit.exited) return std::unexpected(std::string("the program did not run"));
    return PrivilegedExit{ran->exit.code, ran->output};
  }
  int calls = 0;

 private:
  bool grant_;
};

// A step to fail and the errno value it fails with.
struct Fault {
  InstallStep step;
  int error;
};

// With kNone the installation gets a null runner, so it has nobody to ask; kDismissed gives it one
// that refuses.
enum class Runner { kNone, kDismissed, kGranted };
// Where the previous bundle must be afterwards.
enum class Previous { kAtBundlePath, kReplaced, kInParent, kInHome, kInBackup };

// One row of the table: the faults set together for one installation, and the outcome they must
// lead to.
struct Case {
  const char* name;
  std::vector<Fault> faults;
  Runner runner;
  Previous previous;
  // Compared whole with the error, except kLeftAt, which is only the beginning: the path of the
  // previous bundle follows it.
  std::string text;  // "" for success
  bool parent_place_taken = false;
};

constexpr auto kLeftAt = "failed to install the update and to restore the previous app, which was left at ";

class FaultTable : public ::testing::Test {
 protected:
  // The faults live outside the fixture, so an exception that skips the clearing in the loop would
  // otherwise carry them into the next test.
  void TearDown() override { test_hooks::clear_faults(); }
};

TEST_F(FaultTable, NoBundleIsLostWhateverStepFails) {
  using S = InstallStep;
  // The exchange fails, so two moves are tried; the second fails once the old bundle is out of its
  // place, and putting it back fails too. The bundle path is then empty, and only the rescue steps
  // are left.
  const std::vector<Fault> rollback_fails = {{S::kExchange, EINVAL}, {S::kMoveIn, ENOSPC}, {S::kRollback, EIO}};
  // Takes the first list by value, so rollback_fails stays as it is for the other rows.
  auto plus = [](std::vector<Fault> faults, std::vector<Fault> more) {
    faults.insert(faults.end(), more.begin(), more.end());
    return faults;
  };
  // EINVAL or EXDEV from the exchange leads to the two moves, while EACCES or EPERM leads to the
  // administrator prompt. With the exchange failing alone by EINVAL, the moves succeed and the
  // bundle is replaced.
  const std::vector<Case> cases = {
      {"backup directory",
       {{S::kMakeBackupDirectory, EACCES}},
       Runner::kNone,
       Previous::kAtBundlePath,
       "Permission denied (os error 13)"},
      {"staging directory",
       {{S::kMakeStagingDirectory, ENOSPC}},
       Runner::kNone,
       Previous::kAtBundlePath,
       "No space left on device (os error 28)"},
      {"unpack", {{S::kUnpack, EIO}}, Runner::kNone, Previous::kAtBundlePath, "Input/output error (os error 5)"},
      {"no exchange: moves", {{S::kExchange, EINVAL}}, Runner::kNone, Previous::kReplaced, ""},
      {"first move",
       {{S::kExchange, EXDEV}, {S::kMoveAway, EIO}},
       Runner::kNone,
       Previous::kAtBundlePath,
       "Input/output error (os error 5)"},
      {"second move, rolled back",
       {{S::kExchange, EINVAL}, {S::kMoveIn, ENOSPC}},
       Runner::kNone,
       Previous::kAtBundlePath,
       "No space left on device (os error 28)"},
      {"rollback: rescued next to the bundle", rollback_fails, Runner::kNone, Previous::kInParent, kLeftAt},
      {"rollback: parent refuses, rescued at home", plus(rollback_fails, {{S::kRescueToParent, EACCES}}), Runner::kNone,
       Previous::kInHome, kLeftAt},
      {"rollback: rescue name taken next to the bundle", rollback_fails, Runner::kNone, Previous::kInHome, kLeftAt,
       true},
      {"rollback: no rescue place, left in the backup",
       plus(rollback_fails, {{S::kRescueToParent, EACCES}, {S::kRescueToHome, EXDEV}}), Runner::kNone,
       Previous::kInBackup, kLeftAt},
      {"exchange denied, no runner",
       {{S::kExchange, EACCES}},
       Runner::kNone,
       Previous::kAtBundlePath,
       std::string(kFailedToMove)},
      {"exchange denied, prompt dismissed",
       {{S::kExchange, EACCES}},
       Runner::kDismissed,
       Previous::kAtBundlePath,
       std::string(kFailedToMove)},
      {"exchange denied, prompt granted", {{S::kExchange, EPERM}}, Runner::kGranted, Previous::kReplaced, ""},
      {"first move denied, prompt granted",
       {{S::kExchange, EINVAL}, {S::kMoveAway, EACCES}},
       Runner::kGranted,
       Previous::kReplaced,
       ""},
      {"second move denied, rolled back, prompt dismissed",
       {{S::kExchange, EINVAL}, {S::kMoveIn, EPERM}},
       Runner::kDismissed,
       Previous::kAtBundlePath,
       std::string(kFailedToMove)},
      {"second move denied, rollback fails, privileged command fails",
       {{S::kExchange, EINVAL}, {S::kMoveIn, EACCES}, {S::kRollback, EIO}},
       Runner::kGranted,
       Previous::kInParent,
       kLeftAt},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    site.add_swap_helper();
    // Taken before the installation, which may move or replace the bundle.
    const test::Manifest old_bundle = test::manifest(site.bundle);
    const test::Manifest new_bundle = site.manifest_of(site.new_entries);
    const fs::path in_parent = site.apps / "Kalvoren (previous version).app";
    const fs::path in_home = site.home / "Kalvoren (previous version).app";
    // An empty folder: a plain rename would replace it.
    if (c.parent_place_taken) fs::create_directory(in_parent);
    test_hooks::clear_faults();
    // Set only once the site is ready, so that building it does not meet them.
    for (const Fault& f : c.faults) test_hooks::inject_fault(f.step, f.error);
    StandInRunner runner(c.runner == Runner::kGranted);

    const auto installed =
        site.install(test::make_archive(site.new_entries), c.runner == Runner::kNone ? nullptr : &runner);
    // Cleared before the checks, which must see the disk without faults.
    test_hooks::clear_faults();

    // A denied step asks for administrator rights, unless the bundle path was left empty: then
    // the rescue reports where the previous bundle is.
    const auto has = [&c](auto predicate) { return std::any_of(c.faults.begin(), c.faults.end(), predicate); };
    // Goes by the error and not by the step: a row given a runner and a fault of EACCES expects
    // one call, whichever step it hits, unless kRollback fails too. So a kMoveIn fault of EPERM
    // with kDismissed expects 1, and the last row, with its kRollback fault, expects 0 although
    // its runner would grant.
    const bool privileged = c.runner != Runner::kNone &&
                            has([](const Fault& f) { return f.error == EACCES || f.error == EPERM; }) &&
                            !has([](const Fault& f) { return f.step == InstallStep::kRollback; });
    EXPECT_EQ(runner.calls, privileged ? 1 : 0);
    if (c.text.empty()) {
      EXPECT_TRUE(installed) << installed.error();
    } else if (c.text == kLeftAt) {
      // Must stop here on success, since the next line reads error(), which a successful result
      // does not have.
      ASSERT_FALSE(installed);
      EXPECT_TRUE(installed.error().starts_with(kLeftAt)) << installed.error();
    } else {
      // A success differs from any unexpected value, so this fails for it as well.
      EXPECT_EQ(installed, std::unexpected(c.text));
    }
    // The path reported after the prefix, or empty when the result is a success or another error.
    const std::string left_at = !installed && installed.error().starts_with(kLeftAt)
                                    ? installed.error().substr(std::string_view(kLeftAt).size())
                                    : "";
    // The names that may remain in the temporary directory: none, unless the previous bundle was
    // left in its backup there.
    std::vector<std::string> in_tmp;
    switch (c.previous) {
      case Previous::kAtBundlePath:
        EXPECT_EQ(test::manifest(site.bundle), old_bundle);
        break;
      case Previous::kReplaced:
        EXPECT_EQ(test::manifest(site.bundle), new_bundle);
        break;
      case Previous::kInParent:
        // The reported path and the contents found there are checked separately: a right path to a
        // damaged bundle must fail too.
        EXPECT_EQ(left_at, in_parent.string());
        EXPECT_EQ(test::manifest(in_parent), old_bundle);
        break;
      case Previous::kInHome:
        EXPECT_EQ(left_at, in_home.string());
        EXPECT_EQ(test::manifest(in_home), old_bundle);
        break;
      case Previous::kInBackup: {
        // The backup directory's name is not known beforehand, so it is taken from the reported
        // path, of the form tmp/NAME/current_app, and NAME becomes the one entry allowed to stay.
        const fs::path backup = fs::path(left_at);
        EXPECT_EQ(backup.filename(), "current_app");
        EXPECT_EQ(backup.parent_path().parent_path(), site.tmp);
        EXPECT_EQ(test::manifest(backup), old_bundle);
        in_tmp.push_back(backup.parent_path().filename().string());
        break;
      }
    }
    if (c.previous == Previous::kInParent || c.previous == Previous::kInHome || c.previous == Previous::kInBackup) {
      // symlink_status does not follow links, so even a dangling link at the bundle path would
      // count as something there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(site.bundle)));
    }
    if (c.parent_place_taken) {
      // is_directory comes first because is_empty throws when the path is missing.
      EXPECT_TRUE(fs::is_directory(in_parent) && fs::is_empty(in_parent));
    }
    // Compares the whole list, so a forgotten staging directory fails the row even where a backup
    // is expected to stay.
    EXPECT_EQ(test::directory_names(site.tmp), in_tmp);
  }
}

}  // namespace
}  // namespace kalvoren::update::install
