// The installation on a real file system: bundles and archives of our own making.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include "install_site.h"
#include "update/install/child_process.h"
#include "update/install/install_update.h"
#include "update/install/pkexec_runner.h"
#include "update/install/privileged_swap.h"

namespace kalvoren::update::install {
namespace {

namespace fs = std::filesystem;
using test::Entry;
using test::Site;
using test::TempDir;

std::time_t mtime_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
  return info.st_mtim.tv_sec;
}

mode_t mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

TEST(Install, ReplacesTheBundleWhateverTheArchiveFolderIsCalled) {
  for (const std::string top : {"Kalvoren.app", "Kalvoren-2.0 (universal).app", "."}) {
    SCOPED_TRACE(top);
    Site site;
    auto entries = test::sample_bundle(top, "v2");
    entries.front().mode = 0700;  // the bundle directory itself becomes 0755 anyway
    const test::Manifest expected = site.manifest_of(entries);
    ::utimensat(AT_FDCWD, site.bundle.c_str(), std::array<timespec, 2>{{{1000, 0}, {1000, 0}}}.data(), 0);
    const std::time_t started = std::time(nullptr) - 2;

    ASSERT_EQ(site.install(test::make_archive(entries)), (std::expected<void, std::string>{}));

    EXPECT_EQ(test::manifest(site.bundle), expected);
    EXPECT_EQ(mode_of(site.bundle), 0755u);
    EXPECT_EQ(mode_of(site.bundle / "Contents/MacOS/kalvoren"), 0755u);
    EXPECT_EQ(mode_of(site.bundle / "Contents/Resources"), 0750u);
    EXPECT_EQ(mtime_of(site.bundle / "Contents/MacOS/kalvoren"), 1600000100);
    EXPECT_EQ(mtime_of(site.bundle / "Contents/Resources/data.txt"), 1600000200);
    EXPECT_GE(mtime_of(site.bundle), started);
    EXPECT_TRUE(
        fs::equivalent(site.bundle / "Contents/Resources/data.txt", site.bundle / "Contents/Resources/data-copy.txt"));
    EXPECT_EQ(test::read_file(site.bundle / "Contents/Frameworks/Core.framework/Core"), "core v2");
    EXPECT_EQ(test::read_file(site.bundle / "Contents/Frameworks/Up/data.txt"), "data of v2\n");
    EXPECT_EQ(test::directory_names(site.apps), std::vector<std::string>{"Kalvoren.app"});
    EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
  }
}

TEST(Install, TemporaryDirectoryOnAnotherVolumeUsesTheBundlesFolder) {
  struct stat shm {
  }, here{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second volume at /dev/shm";
  Site site;
  TempDir other_volume("/dev/shm");
  const auto installed =
      install_update(test::make_archive(site.new_entries), {site.bundle, other_volume.path(), site.home, nullptr, {}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::manifest(site.bundle), site.manifest_of(site.new_entries));
  EXPECT_EQ(test::directory_names(site.apps), std::vector<std::string>{"Kalvoren.app"});
  EXPECT_EQ(test::directory_names(other_volume.path()), std::vector<std::string>{});
}

TEST(Install, FailuresBeforeTheExchangeLeaveEverythingAsItWas) {
  Site site;
  const test::Manifest old = test::manifest(site.bundle);
  const auto archive = test::make_archive(site.new_entries);

  EXPECT_EQ(install_update(archive, {site.apps / "Gone.app", site.tmp, site.home, nullptr, {}}).error(),
            "No such file or directory (os error 2)");
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(site.install(archive, nullptr, stopped.get_token()).error(), "the installation was stopped");
  // A temporary directory and a bundle folder that cannot be written: no work directory.
  ::chmod(site.tmp.c_str(), 0500);
  ::chmod(site.apps.c_str(), 0500);
  if (::geteuid() != 0) {
    EXPECT_EQ(site.install(archive).error(), "Permission denied (os error 13)");
  }
  ::chmod(site.tmp.c_str(), 0755);
  ::chmod(site.apps.c_str(), 0755);

  EXPECT_EQ(test::manifest(site.bundle), old);
  EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
}

// Archives that try to reach outside the staging directory, or are not what they claim.
TEST(Install, HostileAndDamagedArchivesAreRefusedAndWriteNothingOutside) {
  struct Case {
    const char* name;
    std::vector<Entry> tail;  // appended to a valid bundle, so that some of it was unpacked
    std::string text;         // the failure; a trailing '*' means "starts with"
  };
  Site probe;  // for the sandbox path in absolute entries
  const std::string out = (probe.outside).string();
  const Entry device = test::special(Entry::Kind::kCharDevice, "Kalvoren.app/Contents/null");
  const Entry fifo = test::special(Entry::Kind::kFifo, "Kalvoren.app/Contents/pipe");
  const std::vector<Entry> chain = {test::directory("Kalvoren.app/a/b/"), test::symlink("Kalvoren.app/a/b/d", "../.."),
                                    test::symlink("Kalvoren.app/a/b/s", "d/../..")};
  auto with_chain = [&chain](std::vector<Entry> more) {
    std::vector<Entry> all = chain;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"absolute path",
       {test::file(out + "/evil.txt", "x")},
       "refused to unpack `" + out + "/evil.txt`: its path is absolute"},
      {"dot-dot",
       {test::file("Kalvoren.app/../../outside/evil.txt", "x")},
       "refused to unpack `Kalvoren.app/../../outside/evil.txt`: its path climbs out with `..`"},
      {"absolute symlink written through",
       {test::symlink("Kalvoren.app/Contents/out", out), test::file("Kalvoren.app/Contents/out/evil.txt", "x")},
       "refused to unpack `Kalvoren.app/Contents/out`: its link target `" + out + "` is outside the app"},
      {"climbing symlink written through",
       {test::symlink("Kalvoren.app/Contents/out", "../../../outside"),
        test::file("Kalvoren.app/Contents/out/evil.txt", "x")},
       "refused to unpack `Kalvoren.app/Contents/out`: its link target `../../../outside` is outside the app"},
      {"symlink chain written through", with_chain({test::file("Kalvoren.app/a/b/s/outside/evil.txt", "x")}),
       "failed to unpack `Kalvoren.app/a/b/s/outside/evil.txt` into `*"},
      {"hard link to an absolute path",
       {test::hard_link("Kalvoren.app/Contents/h", out + "/secret.txt"), test::file("Kalvoren.app/Contents/h", "x")},
       "refused to unpack `Kalvoren.app/Contents/h`: its link target `" + out + "/secret.txt` is outside the app"},
      {"hard link climbing out",
       {test::hard_link("Kalvoren.app/Contents/h", "Kalvoren.app/../../outside/secret.txt")},
       "refused to unpack `Kalvoren.app/Contents/h`: its link target `Kalvoren.app/../../outside/secret.txt` is "
       "outside the app"},
      {"hard link through a symlink chain",
       with_chain({test::hard_link("Kalvoren.app/Contents/h", "Kalvoren.app/a/b/s/outside/secret.txt"),
                   test::file("Kalvoren.app/Contents/h", "overwritten")}),
       "failed to unpack `Kalvoren.app/Contents/h` into `*"},
      {"character device", {device}, "refused to unpack `Kalvoren.app/Contents/null`: it is a device, FIFO or socket"},
      {"fifo", {fifo}, "refused to unpack `Kalvoren.app/Contents/pipe`: it is a device, FIFO or socket"},
      {"file in place of the bundle folder", {test::file("evil.txt", "x")}, "failed to unpack `evil.txt` into `*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    const test::Manifest old = test::manifest(site.bundle);
    const test::Manifest outside = site.everything_but_the_bundle();
    auto entries = site.new_entries;
    std::string text = c.text;
    for (Entry e : c.tail) {
      // The cases are written against the probe's sandbox; this site has its own.
      for (std::string* s : {&e.path, &e.target})
        if (s->starts_with(out)) s->replace(0, out.size(), site.outside.string());
      entries.push_back(e);
    }
    if (text.find(out) != std::string::npos) text.replace(text.find(out), out.size(), site.outside.string());
    const auto installed = site.install(test::make_archive(entries));
    const std::string error = installed ? "(installed)" : installed.error();
    if (text.ends_with('*'))
      EXPECT_TRUE(error.starts_with(text.substr(0, text.size() - 1))) << error;
    else
      EXPECT_EQ(error, text);
    EXPECT_EQ(site.everything_but_the_bundle(), outside) << "something was written outside";
    if (!installed) {
      EXPECT_EQ(test::manifest(site.bundle), old);
    }
    EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
  }
}

TEST(Install, DamagedArchivesFailWithTheReadersMessage) {
  Site site;
  const test::Manifest old = test::manifest(site.bundle);
  auto entries = site.new_entries;
  entries.push_back(test::file("Kalvoren.app/Contents/Resources/big.bin", std::string(300000, 'b')));
  const auto good = test::make_archive(entries);
  auto flipped = good;
  for (std::size_t i = flipped.size() / 3; i < flipped.size() / 3 + 64; ++i) flipped[i] ^= 0x5a;
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const std::string plain_text = "not an archive at all";

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not gzip", {plain_text.begin(), plain_text.end()}, "invalid gzip header"},
      {"empty", {}, "invalid gzip header"},
      {"damaged gzip data", flipped, ""},
      {"truncated", truncated, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto installed = site.install(c.bytes);
    ASSERT_FALSE(installed);
    if (!c.text.empty()) {
      EXPECT_EQ(installed.error(), c.text);
    }
    EXPECT_FALSE(installed.error().empty());
    std::printf("[ reader   ] %s: %s\n", c.name, installed.error().c_str());
    EXPECT_EQ(test::manifest(site.bundle), old);
    EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
  }
}

// A runner in an unprivileged child that hands the command to its root parent over a pipe.
class PipeRunner final : public PrivilegedRunner {
 public:
  PipeRunner(int to_parent, int from_parent) : to_parent_(to_parent), from_parent_(from_parent) {}
  std::expected<void, std::string> run_as_administrator(const std::string& command, std::stop_token) override {
    const std::uint32_t size = static_cast<std::uint32_t>(command.size());
    if (::write(to_parent_, &size, sizeof size) != sizeof size ||
        ::write(to_parent_, command.data(), size) != static_cast<ssize_t>(size))
      return std::unexpected(std::string("pipe to the parent failed"));
    char granted = 0;
    if (::read(from_parent_, &granted, 1) != 1) return std::unexpected(std::string("no answer"));
    if (granted == 'y') return {};
    return std::unexpected(std::string("Request dismissed"));
  }

 private:
  int to_parent_;
  int from_parent_;
};

// Installs as the unprivileged user 65534 into a folder only root can write; the parent (root)
// plays the administrator prompt: it runs each command with /bin/sh when `grant` is set, else
// answers like a dismissed prompt. Returns the installation's result and the commands asked for.
std::pair<std::expected<void, std::string>, std::vector<std::string>> install_as_nobody(
    const Site& site, const std::vector<std::uint8_t>& archive, bool grant) {
  int commands[2], answers[2], result[2];
  if (::pipe(commands) != 0 || ::pipe(answers) != 0 || ::pipe(result) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(commands[0]);
    ::close(answers[1]);
    ::close(result[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    PipeRunner runner(commands[1], answers[0]);
    const auto installed = install_update(archive, {site.bundle, site.tmp, site.home, &runner, {}});
    const std::string text = installed ? "ok" : "error:" + installed.error();
    [[maybe_unused]] auto written = ::write(result[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(commands[1]);
  ::close(answers[0]);
  ::close(result[1]);
  std::vector<std::string> asked;
  std::uint32_t size = 0;
  while (::read(commands[0], &size, sizeof size) == sizeof size) {
    std::string command(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(commands[0], command.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    asked.push_back(command);
    char answer = 'n';
    if (grant) {
      const auto shell = start_child({"/bin/sh", "-c", command}, false);
      const auto exit = shell ? wait_for_child(*shell, {}) : std::expected<ChildExit, int>(std::unexpected(0));
      answer = exit && exit->success() ? 'y' : 'n';
    }
    [[maybe_unused]] auto written = ::write(answers[1], &answer, 1);
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {commands[0], answers[1], result[0]}) ::close(fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {std::unexpected("child failed " + std::to_string(status)), asked};
  if (text == "ok") return {{}, asked};
  return {std::unexpected(text.starts_with("error:") ? text.substr(6) : text), asked};
}

TEST(Install, FolderTheUserCannotWriteGoesThroughTheAdministratorPrompt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const bool grant : {true, false}) {
    SCOPED_TRACE(grant ? "granted" : "dismissed");
    Site site;
    site.add_swap_helper();
    const test::Manifest old = test::manifest(site.bundle);
    ::chmod(site.sandbox.path().c_str(), 0755);
    ::chown(site.tmp.c_str(), 65534, 65534);
    ::chown(site.home.c_str(), 65534, 65534);

    const auto [installed, asked] = install_as_nobody(site, test::make_archive(site.new_entries), grant);

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].starts_with("case $('" + site.bundle.string() + "/Contents/MacOS/kalvoren-swap' '" +
                                     site.tmp.string() + "/kalvoren_updated_app"))
        << asked[0];
    if (grant) {
      EXPECT_TRUE(installed) << installed.error();
      EXPECT_EQ(test::manifest(site.bundle), site.manifest_of(site.new_entries));
    } else {
      EXPECT_EQ(installed, std::unexpected(std::string(kFailedToMove)));
      EXPECT_EQ(test::manifest(site.bundle), old);
    }
    EXPECT_EQ(test::directory_names(site.apps), std::vector<std::string>{"Kalvoren.app"});
    EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
  }
}

// The privileged command run by a real shell, with paths that need every kind of quoting.
TEST(PrivilegedSwapCommand, EveryBranchWorksWithAwkwardPaths) {
  enum class Helper { kReal, kSaysFailed, kSaysNonsense, kMissing };
  struct Case {
    const char* name;
    Helper helper;
    bool staging_missing;
    bool backup_folder_missing;
    bool succeeds;
    const char* bundle_holds;  // "new" or "old"
  };
  const Case cases[] = {
      {"exchanged", Helper::kReal, false, false, true, "new"},
      {"moved", Helper::kSaysFailed, false, false, true, "new"},
      {"second move fails, bundle moved back", Helper::kSaysFailed, true, false, false, "old"},
      {"first move fails", Helper::kSaysFailed, false, true, false, "old"},
      {"unknown answer", Helper::kSaysNonsense, false, false, false, "old"},
      {"no helper", Helper::kMissing, false, false, false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sandbox;
    const fs::path folder = sandbox.path() / "it's \"odd\" $HOME `id` \\ 'x'";
    const fs::path bundle = folder / "Kalvoren's.app";
    const fs::path staging = folder / "kalvoren_updated_app'$(touch pwned)'";
    const fs::path backup = folder / "kalvoren_current_app \"b\"";
    const auto old_entries = test::sample_bundle("B", "v1");
    const auto new_entries = test::sample_bundle("B", "v2");
    test::write_bundle(bundle, old_entries);
    test::write_bundle(staging, new_entries);
    if (!c.backup_folder_missing) fs::create_directories(backup);
    if (c.staging_missing) fs::remove_all(staging);
    const fs::path helper = bundle / "Contents/MacOS/kalvoren-swap";
    if (c.helper == Helper::kReal) fs::copy_file(KALVOREN_SWAP_HELPER, helper);
    if (c.helper == Helper::kSaysFailed) test::write_file(helper, "#!/bin/sh\necho failed\n", 0755);
    if (c.helper == Helper::kSaysNonsense) test::write_file(helper, "#!/bin/sh\necho maybe\n", 0755);
    TempDir reference;
    test::write_bundle(reference.path() / "old", old_entries);
    test::write_bundle(reference.path() / "new", new_entries);
    if (c.helper != Helper::kMissing) {
      fs::copy_file(helper, reference.path() / "old/Contents/MacOS/kalvoren-swap");
    }

    const auto shell =
        start_child({"/bin/sh", "-c", privileged_swap_command(bundle, staging, backup / "current_app")}, true);
    ASSERT_TRUE(shell);
    const auto exit = wait_for_child(*shell, {});
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->success(), c.succeeds) << exit->code;
    EXPECT_EQ(test::manifest(bundle), test::manifest(reference.path() / c.bundle_holds));
    if (c.succeeds) {
      EXPECT_FALSE(fs::exists(staging));
      EXPECT_FALSE(fs::exists(backup / "current_app"));
    }
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
  }
}

TEST(PrivilegedSwapCommand, QuotesEveryValue) {
  EXPECT_EQ(privileged_swap_command("/A/K.app", "/t/S", "/t/B/current_app"),
            "case $('/A/K.app/Contents/MacOS/kalvoren-swap' '/t/S' '/A/K.app' 2>/dev/null) in "
            "swapped) rm -rf '/t/S';; "
            "failed) mv -f '/A/K.app' '/t/B/current_app' && { mv '/t/S' '/A/K.app' || "
            "{ mv '/t/B/current_app' '/A/K.app'; exit 1; }; } && rm -rf '/t/B/current_app';; "
            "*) exit 1;; esac");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("''"), "''\\'''\\'''");
}

// PkexecRunner against stand-ins for pkexec: the real one would ask a person.
TEST(PkexecRunner, RunsTheShellReportsFailuresAndStops) {
  TempDir dir;
  const fs::path passes = dir.path() / "pkexec-passes";
  const fs::path dismisses = dir.path() / "pkexec-dismisses";
  test::write_file(passes, "#!/bin/sh\nexec \"$@\"\n", 0755);
  test::write_file(dismisses, "#!/bin/sh\nexit 126\n", 0755);
  const fs::path out = dir.path() / "out.txt";

  PkexecRunner runner(passes.string());
  EXPECT_TRUE(runner.run_as_administrator("echo \"$0 $1\" > " + shell_quote(out.string()), {}));
  EXPECT_EQ(test::read_file(out), "/bin/sh \n");
  EXPECT_EQ(runner.run_as_administrator("exit 3", {}).error(), "the privileged command ended with status 3");
  EXPECT_EQ(PkexecRunner(dismisses.string()).run_as_administrator("true", {}).error(),
            "administrator rights were not granted");
  EXPECT_EQ(PkexecRunner((dir.path() / "none").string()).run_as_administrator("true", {}).error(),
            "could not start " + (dir.path() / "none").string() + ": No such file or directory (os error 2)");

  // Stopped while the command runs: the child is killed and reaped.
  const fs::path pid_file = dir.path() / "pid";
  std::stop_source stop;
  std::jthread stopper([&] {
    for (int i = 0; i < 1000 && test::read_file(pid_file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
  });
  const auto stopped = runner.run_as_administrator("echo $$ > " + shell_quote(pid_file.string()) + ".tmp && mv " +
                                                       shell_quote(pid_file.string()) + ".tmp " +
                                                       shell_quote(pid_file.string()) + " && exec sleep 60",
                                                   stop.get_token());
  EXPECT_EQ(stopped.error(), "the privileged command was stopped");
  const pid_t pid = std::stoi(test::read_file(pid_file));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kalvoren::update::install
