// The installation into a folder only root can write, by an unprivileged user, through the real
// pkexec and polkitd: run inside tests/privileged/sandbox.sh, whose rules answer pkexec by the
// user who asks (granted, refused, or asked and the prompt dismissed by the cancelling agent).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "bundle_fixture.h"
#include "update/privileged/privileged_install.h"
#include "update/install/child_process.h"
#include "update/install/install_update.h"
#include "update/privileged/pkexec_runner.h"
#include "update/prove/kept_bundle.h"
#include "update/privileged/root_restore.h"

namespace kalvoren::update::install {

using namespace privileged;
namespace {

namespace fs = std::filesystem;
using test::Entry;
using test::TempDir;

// Version 1 installed for everyone: a root-owned bundle in a root-owned folder standing for
// /opt/kalvoren. The folder is outside /tmp, so that a /tmp of its own puts it on another volume.
struct SystemSite {
  TempDir sandbox{"/var/tmp"};
  fs::path opt = sandbox.path() / "opt";
  fs::path bundle = opt / "Kalvoren.app";
  fs::path home = sandbox.path() / "home";
  std::vector<Entry> old_entries = with_swap_helper(test::sample_bundle("Kalvoren.app", "1.0.0"));
  std::vector<Entry> new_entries = with_swap_helper(test::sample_bundle("Kalvoren.app", "2.0.0"));

  explicit SystemSite(const passwd& user) {
    ::chmod(sandbox.path().c_str(), 0755);
    test::write_bundle(bundle, old_entries);
    ::chmod(opt.c_str(), 0755);
    fs::create_directories(home);
    if (::chown(home.c_str(), user.pw_uid, user.pw_gid) != 0) std::abort();
    ::chmod(home.c_str(), 0700);
  }

  // Every release carries the exchange helper that the privileged path runs from the installed bundle.
  static std::vector<Entry> with_swap_helper(std::vector<Entry> entries) {
    entries.push_back(
        test::file("Kalvoren.app/Contents/MacOS/kalvoren-swap", test::read_file(KALVOREN_SWAP_HELPER), 0755));
    return entries;
  }
  static test::Manifest manifest_of(const std::vector<Entry>& entries) {
    TempDir scratch;
    test::write_bundle(scratch.path() / "b", entries);
    return test::manifest(scratch.path() / "b");
  }
};

// Entries of `dir` owned by `uid` (work directories the user's side left behind).
std::set<std::string> owned_by(const fs::path& dir, uid_t uid) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(dir, error)) {
    struct stat info {};
    if (::lstat(e.path().c_str(), &info) == 0 && info.st_uid == uid) names.insert(e.path().filename().string());
  }
  return names;
}

// An authentication agent for one process that dismisses its prompts; its lines ("ready", then
// "asked: ..." per prompt) are read when it is stopped.
class CancellingAgent {
 public:
  explicit CancellingAgent(pid_t subject) {
    const std::string pid_text = std::to_string(subject);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(KALVOREN_CANCELLING_AGENT, KALVOREN_CANCELLING_AGENT, pid_text.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = ::fdopen(out[0], "r");
  }
  ~CancellingAgent() { stop(); }
  CancellingAgent(const CancellingAgent&) = delete;
  CancellingAgent& operator=(const CancellingAgent&) = delete;

  std::string next_line() {
    char line[1024];
    if (!output_ || !std::fgets(line, sizeof line, output_)) return {};
    std::string text = line;
    if (text.ends_with('\n')) text.pop_back();
    return text;
  }
  // Ends the agent; what it printed since the last line read.
  std::vector<std::string> stop() {
    std::vector<std::string> lines;
    if (pid_ <= 0) return lines;
    ::kill(pid_, SIGTERM);
    for (std::string line; !(line = next_line()).empty();) lines.push_back(line);
    ::waitpid(pid_, nullptr, 0);
    ::fclose(output_);
    pid_ = -1;
    output_ = nullptr;
    return lines;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* output_ = nullptr;
};

struct Outcome {
  std::string said;                      // "installed", or the failure's text the page would show
  std::vector<std::string> agent_lines;  // with an agent: what it was asked
};

// An update archive, signed as the release of 2.0.0 with the key root checks against.
struct SignedArchive {
  static constexpr const char* kVersion = "2.0.0";
  std::vector<std::uint8_t> bytes;
  std::string signature;
  std::string pubkey;
};

// Runs `act` as `user` in a child (with the site's home); with `agent`, the cancelling agent serves
// the child before it starts. `act` answers "ok" (said as "installed"), another word, or "error:"
// and the failure's text.
Outcome act_as(const passwd& user, const SystemSite& site, bool agent, const std::function<std::string()>& act) {
  int go[2], result[2];
  if (::pipe(go) != 0 || ::pipe(result) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    ::close(result[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.pw_gid) != 0 || ::setuid(user.pw_uid) != 0) ::_exit(3);
    ::setenv("HOME", site.home.c_str(), 1);
    char ready = 0;
    if (::read(go[0], &ready, 1) != 1) ::_exit(4);
    const std::string text = act();
    [[maybe_unused]] auto written = ::write(result[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(result[1]);
  std::optional<CancellingAgent> cancelling;
  if (agent) {
    cancelling.emplace(child);
    EXPECT_EQ(cancelling->next_line(), "ready");
  }
  [[maybe_unused]] auto written = ::write(go[1], "g", 1);
  ::close(go[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Outcome outcome;
  if (cancelling) outcome.agent_lines = cancelling->stop();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    outcome.said = "the installing child failed: " + std::to_string(status);
  else
    outcome.said = text == "ok" ? "installed" : text.starts_with("error:") ? text.substr(6) : text;
  return outcome;
}

// Installs as `user`, with the real PkexecRunner and the user's temporary directory.
Outcome install_as(const passwd& user, const SystemSite& site, const SignedArchive& archive, bool agent) {
  return act_as(user, site, agent, [&] {
    PkexecRunner runner;
    std::error_code ignored;
    InstallOptions options;
    options.bundle = site.bundle;
    options.temp_dir = fs::temp_directory_path(ignored);
    options.home_dir = site.home;
    options.ask_root = privileged::asking_root(&runner);
    options.signature = archive.signature;
    options.version = SignedArchive::kVersion;
    options.test_pubkey = archive.pubkey;
    const auto installed = install_update(archive.bytes, options);
    return installed ? std::string("ok") : "error:" + installed.error();
  });
}

// Asks root, as `user`, to put back the bundle it kept.
Outcome restore_as(const passwd& user, const SystemSite& site, bool agent) {
  return act_as(user, site, agent, [&] {
    PkexecRunner runner;
    const auto restored = restore_with_administrator(site.bundle, runner);
    return restored ? std::string("restored") : "error:" + restored.error();
  });
}

class PrivilegedInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("KALVOREN_SANDBOX")) GTEST_SKIP() << "runs inside tests/privileged/sandbox.sh";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the sandbox's users";
  }
  static passwd user(const char* name) {
    const passwd* entry = ::getpwnam(name);
    if (!entry) std::abort();
    return *entry;
  }
  SignedArchive release_of(const std::vector<Entry>& entries) const {
    SignedArchive archive{test::make_archive(entries), {}, key_.pubkey()};
    archive.signature = key_.sign(archive.bytes, std::string("timestamp:1\tversion:") + SignedArchive::kVersion);
    return archive;
  }

 private:
  test::SigningKey key_;
};

TEST_F(PrivilegedInstall, GrantedReplacesTheBundleWithFilesOnlyRootCanWrite) {
  const passwd granted = user("kalvoren-granted");
  SystemSite site(granted);
  std::error_code ignored;
  const fs::path temp = fs::temp_directory_path(ignored);
  const auto left_before = owned_by(temp, granted.pw_uid);

  const Outcome outcome = install_as(granted, site, release_of(site.new_entries), false);

  ASSERT_EQ(outcome.said, "installed");
  EXPECT_EQ(test::manifest(site.bundle), site.manifest_of(site.new_entries));
  EXPECT_EQ(test::not_owned_alone(site.bundle, 0), std::vector<std::string>{});
  // The previous version is kept beside it, root's as well.
  EXPECT_EQ(test::directory_names(site.opt), (std::vector<std::string>{".Kalvoren.app.previous", "Kalvoren.app"}));
  EXPECT_EQ(test::manifest(prove::kept_bundle_of(site.bundle)), site.manifest_of(site.old_entries));
  EXPECT_EQ(test::not_owned_alone(site.opt, 0), std::vector<std::string>{});
  EXPECT_EQ(owned_by(temp, granted.pw_uid), left_before) << "work directories left in " << temp;
}

TEST_F(PrivilegedInstall, RefusedOrDismissedLeavesTheBundleAsItWas) {
  struct Case {
    const char* user;
    bool agent;  // the prompt goes to the cancelling agent
  };
  for (const Case& c : {Case{"kalvoren-refused", false}, Case{"kalvoren-asked", true}}) {
    SCOPED_TRACE(c.user);
    const passwd asking = user(c.user);
    SystemSite site(asking);
    const test::Manifest old = test::manifest(site.bundle);
    std::error_code ignored;
    const fs::path temp = fs::temp_directory_path(ignored);
    const auto left_before = owned_by(temp, asking.pw_uid);

    const Outcome outcome = install_as(asking, site, release_of(site.new_entries), c.agent);

    EXPECT_EQ(outcome.said, kFailedToMove);
    EXPECT_EQ(test::manifest(site.bundle), old);
    EXPECT_EQ(test::not_owned_alone(site.bundle, 0), std::vector<std::string>{});
    EXPECT_EQ(test::directory_names(site.opt), std::vector<std::string>{"Kalvoren.app"});
    EXPECT_EQ(owned_by(temp, asking.pw_uid), left_before) << "work directories left in " << temp;
    if (c.agent) {
      // The prompt was shown and dismissed, not missing.
      ASSERT_EQ(outcome.agent_lines.size(), 1u);
      EXPECT_TRUE(outcome.agent_lines[0].starts_with("asked: ")) << outcome.agent_lines[0];
    }
  }
}

// Root's helper run as pkexec runs it: its arguments, and the request on its standard input.
class RootsHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root only";
  }

  // A root-owned bundle of `version` with the helper, in a folder only root can write.
  struct Site {
    TempDir sandbox{"/var/tmp"};
    fs::path opt = sandbox.path() / "opt";
    fs::path bundle = opt / "Kalvoren.app";
    explicit Site(const std::string& version) {
      ::chmod(sandbox.path().c_str(), 0755);
      test::write_bundle(bundle, SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", version)));
      ::chmod(opt.c_str(), 0755);
    }
    std::vector<std::string> argv(const std::string& announced, const std::string& pubkey) const {
      return {(bundle / "Contents/MacOS/kalvoren-swap").string(),
              "--install",
              bundle.string(),
              "--version",
              announced,
              "--test-pubkey",
              pubkey};
    }
  };

  // The release of `entries`, signed for `version` with the run's key, as the user's side sends it.
  struct Request {
    std::vector<std::uint8_t> archive;
    std::string signature;
    std::string header;
    std::array<std::span<const std::uint8_t>, 3> pieces() const {
      return {bytes_of(header), bytes_of(signature), archive};
    }
  };
  Request request_of(const std::vector<Entry>& entries, const std::string& version) const {
    Request request{test::make_archive(entries)};
    request.signature = key_.sign(request.archive, "timestamp:1\tversion:" + version);
    request.header = header_of(request.signature, request.archive.size());
    return request;
  }

  static std::string header_of(const std::string& signature, std::size_t archive_size) {
    return std::to_string(signature.size()) + " " + std::to_string(archive_size) + "\n";
  }
  static std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  // Starts the helper with pipes on its standard input and output; `own_group` makes it lead a
  // process group, as a shell does with the command it runs in a terminal.
  struct Running {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
  };
  static Running start(const std::vector<std::string>& argv, bool own_group) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (own_group) ::setpgid(0, 0);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    return {pid, in[1], out[0]};
  }
  static std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }
  // A line of /proc/PID/status without its name, or "" once the process is gone.
  static std::string status_field(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
    return {};
  }

  test::SigningKey key_;
};

TEST_F(RootsHelper, InstallsOnlyASignedVersionNewerThanTheInstalledOne) {
  struct Case {
    const char* installed;   // CFBundleVersion of the installed bundle
    const char* signed_for;  // the signature's version, or none
    const char* announced;   // --version, the caller's claim
    std::string answer;      // "installed", or root's refusal
  };
  const std::string installed = "installed";
  const Case cases[] = {
      {"1.0.0", "2.0.0", "2.0.0", installed},
      {"1.0.0-rc.1", "1.0.0", "v1.0.0", installed},
      {"0.2.0", "0.0.1", "0.0.1",
       "failed: refused to install version 0.0.1: it is not newer than the installed bundle (0.2.0)"},
      {"2.0.0", "2.0.0", "2.0.0",
       "failed: refused to install version 2.0.0: it is not newer than the installed bundle (2.0.0)"},
      {"1.0.0", nullptr, "99.0.0",
       "failed: the update's signature names no version: root installs only a release signed for its version"},
      {"1.0.0", "2.0.0", "3.0.0",
       "failed: The update was signed for version 2.0.0 but the update endpoint announced version 3.0.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"a build", "2.0.0", "2.0.0", "failed: the installed bundle's version cannot be read from `{plist}`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " <- " + (c.signed_for ? c.signed_for : "(unversioned)") + " as " +
                 c.announced);
    Site site(c.installed);
    const test::Manifest before = test::manifest(site.bundle);
    const auto entries = SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", c.announced));
    const auto archive = test::make_archive(entries);
    const std::string signature =
        key_.sign(archive, c.signed_for ? std::string("timestamp:1\tversion:") + c.signed_for : "timestamp:1");
    const std::string header = header_of(signature, archive.size());
    const std::span<const std::uint8_t> request[] = {bytes_of(header), bytes_of(signature), archive};

    const auto ran = run_child(site.argv(c.announced, key_.pubkey()), request, {});

    ASSERT_TRUE(ran);
    std::string answer = c.answer;
    if (const auto at = answer.find("{plist}"); at != std::string::npos)
      answer.replace(at, 7, (site.bundle / "Contents/Info.plist").string());
    EXPECT_EQ(ran->output, answer + "\n");
    EXPECT_EQ(test::manifest(site.bundle), c.answer == installed ? SystemSite::manifest_of(entries) : before);
    // An installation keeps the version it replaced beside the bundle; a refusal leaves nothing.
    const std::vector<std::string> left = c.answer == installed
                                              ? std::vector<std::string>{".Kalvoren.app.previous", "Kalvoren.app"}
                                              : std::vector<std::string>{"Kalvoren.app"};
    EXPECT_EQ(test::directory_names(site.opt), left);
  }
}

TEST_F(RootsHelper, StartsNoProgramAndHandsOnNothingOfTheCallersEnvironment) {
  if (!std::getenv("KALVOREN_SANDBOX")) GTEST_SKIP() << "replaces a program in the sandbox's own mount namespace";
  // A `touch` that writes down that it ran, and with what environment, over the system's.
  TempDir spy;
  const fs::path record = spy.path() / "ran";
  test::write_file(spy.path() / "touch", "#!/bin/sh\nenv > '" + record.string() + "'\n", 0755);
  const auto mounted =
      run_child({"/usr/bin/mount", "--bind", (spy.path() / "touch").string(), "/usr/bin/touch"}, {}, {});
  ASSERT_TRUE(mounted && mounted->exit.success()) << (mounted ? mounted->output : "mount did not start");
  Site site("1.0.0");
  const auto entries = SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", "2.0.0"));
  const Request sent = request_of(entries, "2.0.0");
  const auto request = sent.pieces();
  std::vector<std::string> argv{"/usr/bin/env", "LANG=xx_KALVOREN.UTF-8", "LC_ALL=xx_KALVOREN.UTF-8"};
  for (const std::string& arg : site.argv("2.0.0", key_.pubkey())) argv.push_back(arg);

  const auto ran = run_child(argv, request, {});
  run_child({"/usr/bin/umount", "/usr/bin/touch"}, {}, {});

  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->output, "installed\n");
  EXPECT_EQ(test::manifest(site.bundle), SystemSite::manifest_of(entries));
  EXPECT_FALSE(fs::exists(record)) << "it ran touch with:\n" << test::read_file(record);
}

TEST_F(RootsHelper, ARequestThatDeclaresAGibibyteAndSendsNothingHoldsLittleAndEnds) {
  Site site("1.0.0");
  auto argv = site.argv("2.0.0", key_.pubkey());
  argv.insert(argv.end(), {"--test-request-limit", "1000"});
  const Running helper = start(argv, false);
  // The signature arrives, then nothing of the archive.
  const std::string signature(100, 's');
  const std::string sent = header_of(signature, std::size_t{1} << 30) + signature;
  ASSERT_EQ(::write(helper.input, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));

  // The peak of its resident memory while it waits (the high-water mark only grows), until it
  // ends; a helper still waiting after a minute has no limit and is ended here.
  long peak_kib = 0;
  int status = 0;
  for (int i = 0; i < 3000 && ::waitpid(helper.pid, &status, WNOHANG) == 0; ++i) {
    const std::string hwm = status_field(helper.pid, "VmHWM");
    if (!hwm.empty()) peak_kib = std::max(peak_kib, std::stol(hwm));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (::waitpid(helper.pid, &status, WNOHANG) == 0) {
    ::kill(helper.pid, SIGKILL);
    ::waitpid(helper.pid, &status, 0);
    ADD_FAILURE() << "the helper was still waiting after a minute";
  }
  ::close(helper.input);
  EXPECT_EQ(read_all(helper.output), "failed: the request did not arrive in time\n");
  EXPECT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, 64 * 1024) << "KiB resident at the most";
  EXPECT_EQ(test::directory_names(site.opt), std::vector<std::string>{"Kalvoren.app"});
}

// A request that trickles in, a byte now and then, ends at the overall limit all the same.
TEST_F(RootsHelper, ARequestThatTricklesInEndsAtItsOverallLimit) {
  ::signal(SIGPIPE, SIG_IGN);
  Site site("1.0.0");
  auto argv = site.argv("2.0.0", key_.pubkey());
  argv.insert(argv.end(), {"--test-request-limit", "1000"});
  const Running helper = start(argv, false);
  const std::string header = header_of("", 100);
  ASSERT_EQ(::write(helper.input, header.data(), header.size()), static_cast<ssize_t>(header.size()));
  // Far slower than the limit allows, far faster than a limit per read would notice; the
  // archive would be whole after ten seconds, and ends early then.
  for (int i = 0; i < 50 && ::waitpid(helper.pid, nullptr, WNOHANG) == 0; ++i) {
    if (::write(helper.input, "x", 1) != 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ::close(helper.input);
  int status = 0;
  ::waitpid(helper.pid, &status, 0);
  EXPECT_EQ(read_all(helper.output), "failed: the request did not arrive in time\n");
  EXPECT_EQ(test::directory_names(site.opt), std::vector<std::string>{"Kalvoren.app"});
}

// One request of each calling user at a time (PKEXEC_UID, as pkexec sets it): while one is being
// read, another of the same user is refused at once, and one of another user goes through.
TEST_F(RootsHelper, OneRequestOfEachUserAtATime) {
  ::signal(SIGPIPE, SIG_IGN);
  Site site("1.0.0");
  const Request sent = request_of(SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", "2.0.0")), "2.0.0");
  const auto request = sent.pieces();
  const auto as_caller = [&](const char* uid) {
    std::vector<std::string> argv{"/usr/bin/env", std::string("PKEXEC_UID=") + uid};
    for (const std::string& arg : site.argv("2.0.0", key_.pubkey())) argv.push_back(arg);
    return argv;
  };
  // The first request of user 4321 sends its header and holds back the rest.
  const Running first = start(as_caller("4321"), false);
  ASSERT_EQ(::write(first.input, sent.header.data(), sent.header.size()), static_cast<ssize_t>(sent.header.size()));
  // Until it holds its caller's lock (taken before it reads), as the kernel's list of locks shows
  // (a look that takes no lock of its own, which the helper could meet).
  const auto lock_held = [] {
    struct stat lock {};
    if (::stat("/run/kalvoren/caller-4321.lock", &lock) != 0) return false;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::string number, kind, mode, access, pid, where;
      if (fields >> number >> kind >> mode >> access >> pid >> where && kind == "FLOCK" &&
          where.ends_with(":" + std::to_string(lock.st_ino)))
        return true;
    }
    return false;
  };
  bool held = false;
  for (int i = 0; i < 200 && !(held = lock_held()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(held) << "the first request took no lock of its caller's";

  const auto second = run_child(as_caller("4321"), request, {});
  const auto other_user = run_child(as_caller("4322"), request, {});
  ::close(first.input);
  ::waitpid(first.pid, nullptr, 0);

  ASSERT_TRUE(second && other_user);
  EXPECT_EQ(second->output, "failed: another request of this user to root's helper is under way; one at a time\n");
  EXPECT_EQ(other_user->output, "installed\n");
  EXPECT_EQ(read_all(first.output), "failed: the request ended early\n");
}

// What root holds of a request is what arrived, never twice it: of a gibibyte announced, 1 MiB
// is sent, then 256 MiB more; the helper's resident size grows by about what arrived.
TEST_F(RootsHelper, HoldsARequestAtTheSizeThatArrived) {
  ::signal(SIGPIPE, SIG_IGN);
  Site site("1.0.0");
  const Running helper = start(site.argv("2.0.0", key_.pubkey()), false);
  const std::string header = header_of("", std::size_t{1} << 30);
  ASSERT_EQ(::write(helper.input, header.data(), header.size()), static_cast<ssize_t>(header.size()));
  const std::string chunk(std::size_t{1} << 20, 'a');
  // MiB by MiB; once a write returns, all but what the pipe holds has been read.
  const auto send_mib = [&](long count) {
    for (long sent = 0; sent < count; ++sent)
      for (std::size_t at = 0; at < chunk.size();) {
        const ssize_t n = ::write(helper.input, chunk.data() + at, chunk.size() - at);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
      }
    return true;
  };
  const auto resident_kib = [&] {
    const std::string resident = status_field(helper.pid, "VmRSS");
    return resident.empty() ? 0L : std::stol(resident);
  };
  constexpr long kSentMib = 256;
  const bool sent = send_mib(1);
  const long before_kib = resident_kib();
  const bool sent_all = sent && send_mib(kSentMib);
  const long after_kib = resident_kib();
  ::kill(helper.pid, SIGKILL);
  ::waitpid(helper.pid, nullptr, 0);
  ::close(helper.input);
  ::close(helper.output);
  ASSERT_TRUE(sent_all) << "the helper stopped reading";
  const long grown_mib = (after_kib - before_kib) / 1024;
  std::printf("[ figures  ] %ld MiB more sent: resident %ld MiB -> %ld MiB, %ld MiB more\n", kSentMib,
              before_kib / 1024, after_kib / 1024, grown_mib);
  EXPECT_GE(grown_mib, kSentMib - 1);
  // Twice it fails; a sanitizer's shadow of the bytes read adds an eighth.
  EXPECT_LE(grown_mib, kSentMib * 5 / 4) << "MiB more resident";
}

// Root reads nothing in a bundle that is not root's all the way down, the kept one included: one
// file that another user may write (the Info.plist the version rule reads), or an access control
// list that names a user, is enough to refuse the installation or the restore, and nothing changes.
TEST_F(RootsHelper, ReadsOnlyABundleThatIsRootsAllTheWayDown) {
  struct Case {
    const char* name;
    bool restore;      // through the kept bundle's helper; else an installation
    const char* file;  // in the bundle acted on (the kept one for a restore)
    const char* change;
  };
  const Case cases[] = {
      {"an Info.plist anybody may write", false, "Contents/Info.plist", "chmod 0666"},
      {"an Info.plist another user owns", false, "Contents/Info.plist", "chown 4321"},
      {"a user named in an ACL, the mode showing no write", false, "Contents/Info.plist",
       "setfacl -m u:4321:rw {f} && chmod 0644"},
      {"a folder deep inside that its group may write", false, "Contents/Resources", "chmod 0775"},
      {"the kept bundle's Info.plist anybody may write", true, "Contents/Info.plist", "chmod 0666"},
      {"the kept bundle's Info.plist with an ACL", true, "Contents/Info.plist",
       "setfacl -m u:4321:rw {f} && chmod 0644"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site("2.0.0");
    const fs::path kept = prove::kept_bundle_of(site.bundle);
    test::write_bundle(kept, SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", "1.0.0")));
    const fs::path file = (c.restore ? kept : site.bundle) / c.file;
    std::string change = c.change;
    if (const auto at = change.find("{f}"); at != std::string::npos) change.replace(at, 3, "'" + file.string() + "'");
    ASSERT_EQ(std::system((change + " '" + file.string() + "'").c_str()), 0) << change;
    const test::Manifest before = test::manifest(site.opt);
    const Request sent =
        request_of(SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", "3.0.0")), "3.0.0");
    const auto request = sent.pieces();

    const auto ran =
        c.restore
            ? run_child({(kept / "Contents/MacOS/kalvoren-swap").string(), "--restore", site.bundle.string()}, {}, {})
            : run_child(site.argv("3.0.0", key_.pubkey()), request, {});

    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->output, "failed: `" + file.string() + "` is not root's alone\n");
    EXPECT_EQ(test::manifest(site.opt), before);
  }
}

// Root acts only on the bundle its helper is inside, and never installs into a kept, discarded or
// work name: a release root refuses as not newer must not get in beside the bundle that way.
TEST_F(RootsHelper, InstallsOnlyIntoTheBundleItIsInside) {
  struct Case {
    const char* name;
    const char* helper_in;  // the bundle whose helper runs, in the bundle's folder
    const char* named;      // the bundle the caller names
    std::string answer;
  };
  const Case cases[] = {
      {"the kept bundle's own helper", ".Kalvoren.app.previous", ".Kalvoren.app.previous",
       "failed: `{opt}/.Kalvoren.app.previous` is not an installed bundle"},
      {"a discarded bundle's own helper", ".Kalvoren.app.discarded", ".Kalvoren.app.discarded",
       "failed: `{opt}/.Kalvoren.app.discarded` is not an installed bundle"},
      {"a work folder's own helper", "kalvoren_updated_appAbC123", "kalvoren_updated_appAbC123",
       "failed: `{opt}/kalvoren_updated_appAbC123` is not an installed bundle"},
      {"the bundle's helper naming the kept one", "Kalvoren.app", ".Kalvoren.app.previous",
       "failed: this helper is not the one inside {opt}/.Kalvoren.app.previous"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site("1.0.0");
    const fs::path other = site.opt / c.helper_in;
    if (other != site.bundle)
      test::write_bundle(other, SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", "0.1.0")));
    const test::Manifest before = test::manifest(site.opt);
    const Request sent =
        request_of(SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", "0.5.0")), "0.5.0");
    const auto request = sent.pieces();
    const std::vector<std::string> argv{(other / "Contents/MacOS/kalvoren-swap").string(),
                                        "--install",
                                        (site.opt / c.named).string(),
                                        "--version",
                                        "0.5.0",
                                        "--test-pubkey",
                                        key_.pubkey()};

    const auto ran = run_child(argv, request, {});

    ASSERT_TRUE(ran);
    std::string answer = c.answer;
    answer.replace(answer.find("{opt}"), 5, site.opt.string());
    EXPECT_EQ(ran->output, answer + "\n");
    EXPECT_EQ(test::manifest(site.opt), before);
  }
}

// Root makes and removes names beside the bundle: in a folder where anybody may add names (sticky,
// as /tmp is), what another user put under them first is refused, never renamed or removed.
TEST_F(RootsHelper, RefusesABundleWhoseFolderOthersMayAddTo) {
  Site site("1.0.0");
  ::chmod(site.opt.c_str(), 01777);
  const fs::path planted = site.opt / ".Kalvoren.app.discarded";
  test::write_file(planted / "notes.txt", "a user's own file\n");
  if (::chown(planted.c_str(), 4321, 4321) != 0 || ::chown((planted / "notes.txt").c_str(), 4321, 4321) != 0)
    std::abort();
  const test::Manifest before = test::manifest(site.opt);
  const Request sent = request_of(SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", "2.0.0")), "2.0.0");
  const auto request = sent.pieces();

  const auto ran = run_child(site.argv("2.0.0", key_.pubkey()), request, {});

  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->output, "failed: `" + site.opt.string() + "` is not root's alone\n");
  EXPECT_EQ(test::manifest(site.opt), before);
}

// The start check runs under a number no account and no other process has, and can gain no
// rights: nothing else can read or stop it.
TEST_F(RootsHelper, ChecksTheNewProgramAsAnIdentityOfItsOwn) {
  // A process already running as the first number of the range: the check must pass it by.
  const pid_t squatter = ::fork();
  if (squatter == 0) {
    if (::setgid(2'100'000'000) == 0 && ::setuid(2'100'000'000) == 0) ::pause();
    ::_exit(1);
  }
  Site site("1.0.0");
  auto entries = SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", "2.0.0"));
  for (Entry& e : entries)
    if (e.path == "Kalvoren.app/Contents/MacOS/kalvoren")
      e.data =
          "#!/bin/sh\necho \"$(id -u) $(id -g) $(id -G | wc -w) $(grep NoNewPrivs /proc/self/status | cut -f2)\"\n"
          "exit 1\n";
  const Request sent = request_of(entries, "2.0.0");
  const auto request = sent.pieces();

  const auto ran = run_child(site.argv("2.0.0", key_.pubkey()), request, {});
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);

  ASSERT_TRUE(ran);
  const std::string prefix = "failed: the update cannot run here: it ended with status 1: ";
  ASSERT_TRUE(ran->output.starts_with(prefix)) << ran->output;
  std::istringstream said(ran->output.substr(prefix.size()));
  unsigned long uid = 0, gid = 0, groups = 0, no_new_privs = 0;
  said >> uid >> gid >> groups >> no_new_privs;
  EXPECT_NE(uid, 0u);
  EXPECT_NE(uid, 2'100'000'000u) << "a number another process runs as";
  EXPECT_EQ(::getpwuid(static_cast<uid_t>(uid)), nullptr) << "an account's number: " << uid;
  EXPECT_EQ(gid, uid);
  EXPECT_EQ(groups, 1u);
  EXPECT_EQ(no_new_privs, 1u);
}

// Only root can open root's lock: a user holding a lock on the helper or the bundle's folder
// stalls nothing. Helpers take turns on it, and sweep only once they hold it.
TEST_F(RootsHelper, TakesTurnsOnALockOnlyRootCanOpen) {
  Site site("1.0.0");
  const auto entries = SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", "2.0.0"));
  const Request sent = request_of(entries, "2.0.0");
  const auto request = sent.pieces();

  // A user without rights holds a shared lock on both while the helper runs.
  const pid_t holder = test::hold_shared_locks(65534, {site.bundle / "Contents/MacOS/kalvoren-swap", site.opt});
  ASSERT_NE(holder, -1) << "the user could not take the locks";
  const auto user_held = run_child(site.argv("2.0.0", key_.pubkey()), request, {});
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(user_held);
  EXPECT_EQ(user_held->output, "installed\n");

  // Another helper at work (it holds root's lock) with its work folder beside the bundle.
  Site second("1.0.0");
  const fs::path running_work = second.opt / "kalvoren_updated_appRuNnIn";
  fs::create_directories(running_work);
  ::mkdir("/run/kalvoren", 0700);
  const int lock = ::open("/run/kalvoren/helper.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  std::optional<std::expected<ChildRun, int>> waited;
  std::jthread waiting([&] { waited = run_child(second.argv("2.0.0", key_.pubkey()), request, {}); });
  // While the other holds the lock, this one has its request and waits: it sweeps nothing.
  for (int i = 0; i < 40 && fs::exists(running_work); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(running_work)) << "a running installation's work folder was swept";
  ::close(lock);
  waiting.join();
  ASSERT_TRUE(waited && *waited);
  EXPECT_EQ((*waited)->output, "installed\n");
  EXPECT_EQ(test::directory_names(second.opt), (std::vector<std::string>{".Kalvoren.app.previous", "Kalvoren.app"}));
}

// Through pkexec the helper answers only the installation and the restore: any other mode is
// refused at once and touches nothing. Without pkexec (the administrator's own installer under
// sudo) the plain exchange stays.
TEST_F(RootsHelper, ThroughPkexecRefusesEveryOtherMode) {
  TempDir dir;
  const fs::path first = dir.path() / "first", second = dir.path() / "second";
  test::write_file(first, "root's", 0644);
  test::write_file(second, "the user's", 0644);
  Site site("1.0.0");
  const std::string helper = (site.bundle / "Contents/MacOS/kalvoren-swap").string();
  // The watch is given a process of the test's own, and a short limit, so that a helper that
  // does watch ends soon and can end nothing else.
  const pid_t watched = ::fork();
  if (watched == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::vector<std::vector<std::string>> modes = {
      {helper, first.string(), second.string()},
      {helper, "--watch-start", site.bundle.string(), std::to_string(watched), "3"},
      {helper, "--anything"},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode[1]);
    std::vector<std::string> argv{"/usr/bin/env", "PKEXEC_UID=65534", "KALVOREN_TEST_SHOW_LIMIT_MS=500"};
    argv.insert(argv.end(), mode.begin(), mode.end());
    const auto ran = run_child(argv, {}, {});
    ASSERT_TRUE(ran);
    EXPECT_FALSE(ran->exit.success());
    EXPECT_EQ(ran->output, "");
    EXPECT_EQ(test::read_file(first), "root's");
    EXPECT_EQ(test::read_file(second), "the user's");
  }
  ::kill(watched, SIGKILL);
  ::waitpid(watched, nullptr, 0);
  const auto plain = run_child({helper, first.string(), second.string()}, {}, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->output, "swapped\n");
  EXPECT_EQ(test::read_file(first), "the user's");
}

TEST_F(RootsHelper, TheCallersTerminalNeitherStopsNorInterruptsIt) {
  ::signal(SIGPIPE, SIG_IGN);
  Site site("1.0.0");
  const auto entries = SystemSite::with_swap_helper(test::sample_bundle("Kalvoren.app", "2.0.0"));
  const auto archive = test::make_archive(entries);
  const std::string signature = key_.sign(archive, "timestamp:1\tversion:2.0.0");
  const Running helper = start(site.argv("2.0.0", key_.pubkey()), true);

  // Once it has set itself up (it ignores the stop signal), the terminal's keys reach its group
  // in the middle of the request: ^Z, ^C, ^\\, and the hang-up of a closed terminal.
  const auto ignores_stop = [&] {
    const std::string mask = status_field(helper.pid, "SigIgn");
    return !mask.empty() && (std::stoull(mask, nullptr, 16) >> (SIGTSTP - 1) & 1) != 0;
  };
  for (int i = 0; i < 500 && !ignores_stop(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::jthread writer([&] {
    const std::string start = header_of(signature, archive.size()) + signature;
    [[maybe_unused]] auto written = ::write(helper.input, start.data(), start.size());
    for (const int key : {SIGTSTP, SIGINT, SIGQUIT, SIGHUP}) ::kill(-helper.pid, key);
    for (std::size_t at = 0; at < archive.size();) {
      const ssize_t n = ::write(helper.input, archive.data() + at, archive.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(helper.input);
  });

  int status = 0;
  ::waitpid(helper.pid, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    ::kill(helper.pid, SIGKILL);
    ::waitpid(helper.pid, &status, 0);
    ADD_FAILURE() << "the helper was stopped";
  }
  writer.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_all(helper.output), "installed\n");
  EXPECT_EQ(test::manifest(site.bundle), SystemSite::manifest_of(entries));
}

// Root checks the new program as nobody, with a clean environment: one that will not run as root
// installs; one that cannot start is refused with its reason, and nothing changes.
TEST_F(PrivilegedInstall, RootChecksTheNewProgramWithoutItsRights) {
  struct Case {
    const char* name;
    std::string program;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"runs only without root's rights", "#!/bin/sh\n[ \"$(id -u)\" != 0 ] || exit 9\n", "installed"},
      {"cannot start", "#!/bin/sh\necho 'missing piece' >&2\nexit 1\n",
       "the update cannot run here: it ended with status 1: missing piece"},
  };
  const passwd granted = user("kalvoren-granted");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemSite site(granted);
    const test::Manifest old = test::manifest(site.bundle);
    auto entries = site.new_entries;
    for (Entry& e : entries)
      if (e.path == "Kalvoren.app/Contents/MacOS/kalvoren") e.data = c.program;

    EXPECT_EQ(install_as(granted, site, release_of(entries), false).said, c.said);
    if (c.said != "installed") {
      EXPECT_EQ(test::manifest(site.bundle), old);
      EXPECT_EQ(test::directory_names(site.opt), std::vector<std::string>{"Kalvoren.app"});
    }
    EXPECT_EQ(test::not_owned_alone(site.opt, 0), std::vector<std::string>{});
  }
}

// Root puts back the bundle it kept, and only that: a dismissed prompt or a kept bundle that is
// not root's alone changes nothing.
TEST_F(PrivilegedInstall, RootPutsBackOnlyTheBundleItKept) {
  const passwd granted = user("kalvoren-granted");
  SystemSite site(granted);
  const test::Manifest v1 = test::manifest(site.bundle);
  ASSERT_EQ(install_as(granted, site, release_of(site.new_entries), false).said, "installed");
  const test::Manifest v2 = test::manifest(site.bundle);
  const fs::path kept = prove::kept_bundle_of(site.bundle);

  // Dismissed: the new version stays, and so does the kept one.
  const passwd asking = user("kalvoren-asked");
  const Outcome dismissed = restore_as(asking, site, true);
  EXPECT_EQ(dismissed.said, "administrator rights were not granted");
  ASSERT_EQ(dismissed.agent_lines.size(), 1u);
  EXPECT_EQ(test::manifest(site.bundle), v2);
  EXPECT_EQ(test::manifest(kept), v1);

  // A kept bundle somebody else could have changed is never put back by root.
  ::chown((kept / "Contents").c_str(), granted.pw_uid, granted.pw_gid);
  EXPECT_EQ(restore_as(granted, site, false).said, "`" + kept.string() + "/Contents` is not root's alone");
  ::chown((kept / "Contents").c_str(), 0, 0);
  EXPECT_EQ(test::manifest(site.bundle), v2);

  EXPECT_EQ(restore_as(granted, site, false).said, "restored");
  EXPECT_EQ(test::manifest(site.bundle), v1);
  EXPECT_EQ(test::directory_names(site.opt), std::vector<std::string>{"Kalvoren.app"});
  EXPECT_EQ(test::not_owned_alone(site.opt, 0), std::vector<std::string>{});
  EXPECT_TRUE(restore_as(granted, site, false).said.starts_with("`" + kept.string())) << "nothing kept any more";
}

}  // namespace
}  // namespace kalvoren::update::install
