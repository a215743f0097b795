// The new program's check before the exchange: staged programs that cannot run here are refused
// with their reason, and nothing of the installation changes.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "install_site.h"
#include "update/prove/start_check.h"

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

// Whether the process is gone (or dead, waiting to be reaped), allowing it a few seconds to die.
bool ends(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X'))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Whatever the checked program started is gone when the check returns, however the program
// ended: a child left in its group and, where root checks as an identity of its own, a child
// that left the group for a session of its own.
TEST(StartCheck, LeavesNothingOfTheProgramRunning) {
  test::TempDir sandbox;
  ::chmod(sandbox.path().c_str(), 0755);
  const std::filesystem::path pids = sandbox.path() / "pids";
  std::filesystem::create_directories(pids);
  ::chmod(pids.c_str(), 0777);
  struct Case {
    const char* name;
    const char* end;  // the program's last line
    bool as_identity;
  };
  for (const Case& c :
       {Case{"ending 0", "exit 0", false}, Case{"ending 1", "exit 1", false}, Case{"past the limit", "sleep 60", false},
        Case{"ending 0, as root checks", "exit 0", true}, Case{"ending 1, as root checks", "exit 1", true},
        Case{"past the limit, as root checks", "sleep 60", true}}) {
    SCOPED_TRACE(c.name);
    if (c.as_identity && ::geteuid() != 0) continue;
    const std::filesystem::path program = sandbox.path() / "kalvoren";
    const std::string group = (pids / "group").string(), session = (pids / "session").string();
    std::filesystem::remove(group);
    std::filesystem::remove(session);
    test::write_file(program,
                     "#!/bin/sh\nsleep 600 & echo $! > " + group + "\n" +
                         (c.as_identity ? "setsid sleep 600 & echo $! > " + session + "\n" : "") + c.end + "\n",
                     0755);
    prove::CheckRun run;
    run.limit = std::chrono::seconds(1);
    if (c.as_identity) run.as_user = prove::check_identity();

    [[maybe_unused]] const auto checked = prove::check_program_starts(program, run);

    std::vector<pid_t> started;
    for (const std::string& file : {group, session})
      if (std::ifstream in(file); in) {
        pid_t pid = 0;
        if (in >> pid) started.push_back(pid);
      }
    ASSERT_EQ(started.size(), c.as_identity ? 2u : 1u) << "the program did not start its children";
    for (const pid_t pid : started) {
      EXPECT_TRUE(ends(pid)) << "process " << pid << " still runs";
      ::kill(pid, SIGKILL);
    }
  }
}

// Root's check identity passes by the numbers that /etc/subuid and /etc/subgid give out (another
// user's containers run as them), seen here in a mount namespace of the test's own.
TEST(StartCheck, TheCheckIdentitySkipsSubordinateRanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a mount namespace of its own";
  if (!std::filesystem::exists("/etc/subuid") || !std::filesystem::exists("/etc/subgid"))
    GTEST_SKIP() << "no /etc/subuid and /etc/subgid to mount over";
  test::TempDir sandbox;
  test::write_file(sandbox.path() / "subuid", "someone:100000:65536\nothers:2100000000:500\n");
  test::write_file(sandbox.path() / "subgid", "someone:100000:65536\nothers:2100000500:10\n");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::uint64_t chosen = 0;
    bool mounted = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    for (const char* name : {"subuid", "subgid"}) {
      const std::string target = std::string("/etc/") + name;
      mounted = mounted && ::mount((sandbox.path() / name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    if (mounted)
      if (const auto identity = prove::check_identity()) chosen = identity->uid;
    [[maybe_unused]] const auto written = ::write(fds[1], &chosen, sizeof chosen);
    ::_exit(mounted ? 0 : 1);
  }
  ::close(fds[1]);
  std::uint64_t chosen = 0;
  ASSERT_EQ(::read(fds[0], &chosen, sizeof chosen), static_cast<ssize_t>(sizeof chosen));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the files could not be put in place";
  EXPECT_GE(chosen, 2'100'000'510u);
  EXPECT_LT(chosen, 2'100'001'000u);
}

}  // namespace
}  // namespace kalvoren::update::install
