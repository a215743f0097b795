// The installation on a real file system: bundles and archives of our own making.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>
#include <thread>

#include "install_site.h"
#include "update/privileged/privileged_install.h"
#include "update/install/child_process.h"
#include "update/install/install_update.h"
#include "update/install/install_lock.h"
#include "update/privileged/pkexec_runner.h"
#include "update/install/work_directories.h"
#include "update/prove/kept_bundle.h"

namespace kalvoren::update::install {

using namespace privileged;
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
    EXPECT_EQ(test::directory_names(site.apps), test::kBundleAndKept);
    EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
  }
}

// The replaced version stays beside the bundle, whole and with its modes, until the next update
// replaces it; putting it back is one exchange and leaves nothing kept.
TEST(Install, KeepsThePreviousVersionUntilTheNextUpdate) {
  Site site;
  const fs::path kept = prove::kept_bundle_of(site.bundle);
  const test::Manifest v1 = test::manifest(site.bundle);
  ::chmod(site.bundle.c_str(), 0750);
  ASSERT_TRUE(site.install(test::make_archive(site.new_entries)));
  EXPECT_EQ(test::manifest(kept), v1);
  EXPECT_EQ(mode_of(kept), 0750u);
  EXPECT_EQ(test::not_owned_alone(kept, ::geteuid()), std::vector<std::string>{});

  const test::Manifest v2 = test::manifest(site.bundle);
  ASSERT_TRUE(site.install(test::make_archive(test::sample_bundle("Kalvoren.app", "v3"))));
  EXPECT_EQ(test::manifest(kept), v2);
  EXPECT_EQ(test::directory_names(site.apps), test::kBundleAndKept);
  EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});

  ASSERT_TRUE(prove::restore_kept_bundle(site.bundle, remove_tree));
  EXPECT_EQ(test::manifest(site.bundle), v2);
  EXPECT_EQ(test::directory_names(site.apps), test::kBundleAlone);
  EXPECT_EQ(prove::restore_kept_bundle(site.bundle, remove_tree), std::unexpected(ENOENT));
  EXPECT_EQ(test::manifest(site.bundle), v2);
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
  EXPECT_EQ(test::directory_names(site.apps), test::kBundleAndKept);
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

// Archives that are not a whole bundle, or whose modes or links would leave the installed bundle
// open to others: each is refused with the bundle untouched, or installs a bundle that only its
// owner can change.
TEST(Install, OnlyAWholeBundleThatNobodyElseCanChangeIsInstalled) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string text;  // empty: installs
  };
  const std::string not_whole = "the update is not a whole app: ";
  auto without_top = test::sample_bundle("Kalvoren.app", "v2");
  for (Entry& e : without_top) e.path = e.path.substr(std::string("Kalvoren.app/").size());
  std::erase_if(without_top, [](const Entry& e) { return e.path.empty() || e.kind == Entry::Kind::kHardLink; });
  auto dot_prefixed = test::sample_bundle("./Kalvoren.app", "v2");
  dot_prefixed.insert(dot_prefixed.begin(), test::directory("./"));
  auto slash_in_name = test::sample_bundle("Kalvoren.app", "v2");
  slash_in_name[2].data = "<plist><dict><key>CFBundleExecutable</key><string>../../../bin/sh</string></dict></plist>";
  auto not_executable = test::sample_bundle("Kalvoren.app", "v2");
  not_executable[4].mode = 0644;
  auto open_to_all = test::sample_bundle("Kalvoren.app", "v2");
  for (Entry& e : open_to_all)
    if (e.kind == Entry::Kind::kDirectory || e.kind == Entry::Kind::kFile) e.mode |= 07777;
  auto link_through_link = test::sample_bundle("Kalvoren.app", "v2");
  link_through_link.push_back(test::symlink("Kalvoren.app/s", "."));
  link_through_link.push_back(test::symlink("Kalvoren.app/esc", "s/s/s/s/../../../../etc/passwd"));
  auto link_through_folders = test::sample_bundle("Kalvoren.app", "v2");
  link_through_folders.push_back(test::symlink("Kalvoren.app/Contents/up", ".."));
  link_through_folders.push_back(test::symlink("Kalvoren.app/Contents/MacOS/esc", "../up/../../etc"));

  const std::vector<Case> cases = {
      {"empty", {}, not_whole + "`Contents/Info.plist` is missing"},
      {"no top folder", without_top, not_whole + "`Contents/Info.plist` is missing"},
      {"./-prefixed entries", dot_prefixed, not_whole + "`Contents/Info.plist` is missing"},
      {"program name with a /", slash_in_name,
       not_whole + "`Contents/Info.plist` names no program file under CFBundleExecutable"},
      {"program not executable", not_executable, not_whole + "`Contents/MacOS/kalvoren` is not an executable file"},
      {"modes 7777", open_to_all, ""},
      {"link through a link", link_through_link,
       "refused to install `esc`: its link target `s/s/s/s/../../../../etc/passwd` leads outside the app"},
      {"link through a folder link", link_through_folders,
       "refused to install `Contents/MacOS/esc`: its link target `../up/../../etc` leads outside the app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    const test::Manifest old = test::manifest(site.bundle);
    const auto installed = site.install(test::make_archive(c.entries));
    if (c.text.empty()) {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(test::not_owned_alone(site.bundle, ::geteuid()), std::vector<std::string>{});
      EXPECT_EQ(mode_of(site.bundle / "Contents/MacOS/kalvoren"), 0755u);
    } else {
      EXPECT_EQ(installed ? "(installed)" : installed.error(), c.text);
      EXPECT_EQ(test::manifest(site.bundle), old);
    }
    EXPECT_EQ(test::directory_names(site.apps), c.text.empty() ? test::kBundleAndKept : test::kBundleAlone);
    EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
  }
}

TEST(Install, OneInstallationAtATimePerBundle) {
  Site site;
  const auto archive = test::make_archive(site.new_entries);
  const test::Manifest old = test::manifest(site.bundle);
  {
    // Another installation holds the bundle: refused at once, in this process and in another.
    auto held = InstallLock::take(site.bundle);
    ASSERT_TRUE(held);
    EXPECT_EQ(site.install(archive), std::unexpected(std::string(kInstallationUnderWay)));
    const fs::path archive_file = site.sandbox.path() / "update.tar.gz";
    test::write_file(archive_file, std::string(archive.begin(), archive.end()));
    const auto driver = start_child(
        {KALVOREN_INSTALL_DRIVER, archive_file.string(), site.bundle.string(), site.tmp.string(), site.home.string()},
        true);
    ASSERT_TRUE(driver);
    EXPECT_EQ(wait_for_child(*driver, {})->code, 1);
    EXPECT_EQ(test::manifest(site.bundle), old);
  }
  // Two at once: each either installs or is refused; one whole bundle, no work directory.
  std::expected<void, std::string> results[2];
  {
    std::jthread first([&] { results[0] = site.install(archive); });
    std::jthread second([&] { results[1] = site.install(archive); });
  }
  for (const auto& result : results) {
    if (!result) {
      EXPECT_EQ(result.error(), kInstallationUnderWay);
    }
  }
  EXPECT_TRUE(results[0] || results[1]);
  EXPECT_EQ(test::manifest(site.bundle), site.manifest_of(site.new_entries));
  EXPECT_EQ(test::directory_names(site.apps), test::kBundleAndKept);
  EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
}

// Writes all of `size` bytes, or fails.
bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
bool read_all(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
bool write_text(int fd, const std::string& text) {
  const std::uint64_t size = text.size();
  return write_all(fd, &size, sizeof size) && write_all(fd, text.data(), text.size());
}
std::optional<std::string> read_text(int fd) {
  std::uint64_t size = 0;
  if (!read_all(fd, &size, sizeof size) || size > (std::uint64_t{1} << 31)) return std::nullopt;
  std::string text(size, '\0');
  if (!read_all(fd, text.data(), text.size())) return std::nullopt;
  return text;
}

// A runner in an unprivileged child that hands each program and its input to its root parent,
// which plays the administrator prompt.
class PipeRunner final : public PrivilegedRunner {
 public:
  PipeRunner(int to_parent, int from_parent) : to_parent_(to_parent), from_parent_(from_parent) {}
  std::expected<PrivilegedExit, std::string> run_as_administrator(const std::vector<std::string>& argv,
                                                                  InputPieces input, std::stop_token) override {
    std::string joined;
    for (const auto& piece : input) joined.append(piece.begin(), piece.end());
    bool sent = write_text(to_parent_, std::to_string(argv.size()));
    for (const std::string& a : argv) sent = sent && write_text(to_parent_, a);
    if (!sent || !write_text(to_parent_, joined)) return std::unexpected(std::string("pipe to the parent failed"));
    const auto granted = read_text(from_parent_);
    if (!granted) return std::unexpected(std::string("no answer"));
    if (*granted != "y") return std::unexpected(std::string("administrator rights were not granted"));
    const auto status = read_text(from_parent_);
    const auto output = read_text(from_parent_);
    if (!status || !output) return std::unexpected(std::string("no answer"));
    return PrivilegedExit{std::stoi(*status), *output};
  }

 private:
  int to_parent_;
  int from_parent_;
};

struct AsNobody {
  std::expected<void, std::string> installed;
  std::vector<std::vector<std::string>> asked;  // each program the parent was asked to run as root
};

// Installs as the unprivileged user 65534; the parent (root) plays the administrator prompt: it
// runs each program it is asked for as root with its input when `grant` is set, else answers
// like a dismissed prompt.
AsNobody install_as_nobody(const std::vector<std::uint8_t>& archive, InstallOptions options, bool grant) {
  int commands[2], answers[2], result[2];
  if (::pipe(commands) != 0 || ::pipe(answers) != 0 || ::pipe(result) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(commands[0]);
    ::close(answers[1]);
    ::close(result[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    PipeRunner runner(commands[1], answers[0]);
    options.ask_root = privileged::asking_root(&runner);
    const auto installed = install_update(archive, options);
    write_text(result[1], installed ? "ok" : "error:" + installed.error());
    ::_exit(0);
  }
  ::close(commands[1]);
  ::close(answers[0]);
  ::close(result[1]);
  AsNobody outcome;
  while (const auto count = read_text(commands[0])) {
    std::vector<std::string> argv;
    for (int i = 0; i < std::stoi(*count); ++i) argv.push_back(read_text(commands[0]).value_or(""));
    const std::string input = read_text(commands[0]).value_or("");
    outcome.asked.push_back(argv);
    if (!grant) {
      write_text(answers[1], "n");
      continue;
    }
    const std::span<const std::uint8_t> pieces[] = {
        {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}};
    const auto ran = run_child(argv, pieces, {});
    write_text(answers[1], "y");
    write_text(answers[1], std::to_string(ran && ran->exit.exited ? ran->exit.code : 99));
    write_text(answers[1], ran ? ran->output : "");
  }
  const std::string text = read_text(result[0]).value_or("no result");
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {commands[0], answers[1], result[0]}) ::close(fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    outcome.installed = std::unexpected("child failed " + std::to_string(status));
  else if (text != "ok")
    outcome.installed = std::unexpected(text.starts_with("error:") ? text.substr(6) : text);
  return outcome;
}

// A site whose bundle folder only root can write, with the real helper in the installed bundle;
// the temporary and home folders are the user's.
void make_system_install(const Site& site) {
  site.add_swap_helper();
  ::chmod(site.sandbox.path().c_str(), 0755);
  ::chown(site.tmp.c_str(), 65534, 65534);
  ::chown(site.home.c_str(), 65534, 65534);
}

TEST(PrivilegedInstall, RootInstallsOnlyWhatItVerifiedIntoAWholeRootOwnedBundle) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const test::SigningKey key, other_key;
  struct stat shm {};
  const bool tmpfs = ::stat("/dev/shm", &shm) == 0 && shm.st_dev != [] {
    struct stat here {};
    ::stat(fs::temp_directory_path().c_str(), &here);
    return here.st_dev;
  }();
  enum class Temp { kSameVolume, kOwnTmpfs };
  struct Case {
    const char* name;
    bool grant;
    Temp temp;
    bool signed_by_other_key;
    bool helper_not_roots;
    std::string text;          // empty: installed
    bool folder_held = false;  // another user holds a lock on the bundle's folder
  };
  const std::string failed(kFailedToMove);
  const Case cases[] = {
      {"granted", true, Temp::kSameVolume, false, false, ""},
      {"granted, /tmp on a tmpfs of its own", true, Temp::kOwnTmpfs, false, false, ""},
      {"dismissed", false, Temp::kSameVolume, false, false, failed},
      {"dismissed, /tmp on a tmpfs of its own", false, Temp::kOwnTmpfs, false, false, failed},
      {"another key: root verifies for itself", true, Temp::kSameVolume, true, false, failed},
      {"a helper the user could change: no prompt", true, Temp::kSameVolume, false, true, failed},
      {"another user holds the bundle's folder: nothing stalls", true, Temp::kSameVolume, false, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.temp == Temp::kOwnTmpfs && !tmpfs) GTEST_SKIP() << "no second volume at /dev/shm";
    Site site;
    make_system_install(site);
    if (c.helper_not_roots) ::chown((site.bundle / "Contents/MacOS/kalvoren-swap").c_str(), 65534, 65534);
    std::optional<TempDir> own_tmpfs;
    fs::path temp = site.tmp;
    if (c.temp == Temp::kOwnTmpfs) {
      own_tmpfs.emplace("/dev/shm");
      ::chown(own_tmpfs->path().c_str(), 65534, 65534);
      temp = own_tmpfs->path();
    }
    auto entries = site.new_entries;
    entries.push_back(test::file("Kalvoren.app/Contents/Resources/open.txt", "x", 0666));
    const auto archive = test::make_archive(entries);
    const test::Manifest old = test::manifest(site.bundle);
    // Another user, who can open the bundle's folder too.
    const pid_t holder = c.folder_held ? test::hold_shared_locks(61234, {site.apps}) : 0;
    ASSERT_NE(holder, -1) << "the other user could not take the lock";

    const auto outcome = install_as_nobody(
        archive,
        {.bundle = site.bundle,
         .temp_dir = temp,
         .home_dir = site.home,
         .signature = (c.signed_by_other_key ? other_key : key).sign(archive, "timestamp:1\tversion:2.0.0"),
         .version = "2.0.0",
         .test_pubkey = key.pubkey()},
        c.grant);
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }

    if (c.text.empty()) {
      ASSERT_TRUE(outcome.installed) << outcome.installed.error();
      entries.back().mode = 0644;
      EXPECT_EQ(test::manifest(site.bundle), site.manifest_of(entries));
      EXPECT_EQ(test::not_owned_alone(site.bundle, 0), std::vector<std::string>{});
      EXPECT_EQ(test::manifest(prove::kept_bundle_of(site.bundle)), old);
      EXPECT_EQ(test::not_owned_alone(prove::kept_bundle_of(site.bundle), 0), std::vector<std::string>{});
    } else {
      EXPECT_EQ(outcome.installed, std::unexpected(c.text));
      EXPECT_EQ(test::manifest(site.bundle), old);
    }
    if (c.helper_not_roots) {
      EXPECT_TRUE(outcome.asked.empty());
    } else {
      ASSERT_EQ(outcome.asked.size(), 1u);
      EXPECT_EQ(outcome.asked[0],
                (std::vector<std::string>{(site.bundle / "Contents/MacOS/kalvoren-swap").string(), "--install",
                                          site.bundle.string(), "--version", "2.0.0", "--test-pubkey", key.pubkey()}));
    }
    EXPECT_EQ(test::directory_names(site.apps), c.text.empty() ? test::kBundleAndKept : test::kBundleAlone);
    EXPECT_EQ(test::directory_names(temp), std::vector<std::string>{});
  }
}

TEST(Install, ReadOnlyDirectoriesLeaveNoWorkDirectoryBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "installed" : "refused");
    Site site;
    auto entries = site.new_entries;
    entries.push_back(test::directory("Kalvoren.app/Contents/Locked/", 0555));
    entries.push_back(test::file("Kalvoren.app/Contents/Locked/inside.txt", "x", 0444));
    if (!whole) entries[4].mode = 0644;  // the program is not executable: refused after unpacking
    ::chmod(site.sandbox.path().c_str(), 0755);
    const auto chown_all = [](const fs::path& root) {
      ::lchown(root.c_str(), 65534, 65534);
      for (const auto& e : fs::recursive_directory_iterator(root)) ::lchown(e.path().c_str(), 65534, 65534);
    };
    for (const fs::path& p : {site.apps, site.tmp, site.home}) chown_all(p);
    ::chmod((site.bundle / "Contents/Resources").c_str(), 0555);

    const auto outcome = install_as_nobody(test::make_archive(entries), {site.bundle, site.tmp, site.home}, false);

    EXPECT_EQ(bool(outcome.installed), whole) << (outcome.installed ? "" : outcome.installed.error());
    EXPECT_EQ(test::directory_names(site.apps), whole ? test::kBundleAndKept : test::kBundleAlone);
    EXPECT_EQ(test::directory_names(site.tmp), std::vector<std::string>{});
  }
}

// PkexecRunner against stand-ins for pkexec: the real one would ask a person.
TEST(PkexecRunner, RunsTheProgramWithItsInputReportsFailuresAndStops) {
  TempDir dir;
  const fs::path passes = dir.path() / "pkexec-passes";
  const fs::path dismisses = dir.path() / "pkexec-dismisses";
  test::write_file(passes, "#!/bin/sh\nexec \"$@\"\n", 0755);
  test::write_file(dismisses, "#!/bin/sh\nexit 126\n", 0755);

  // Large input: both sides must keep going while the other is busy.
  const std::string big(1 << 20, 'x');
  const std::string small = "end\n";
  const std::span<const std::uint8_t> input[] = {{reinterpret_cast<const std::uint8_t*>(big.data()), big.size()},
                                                 {reinterpret_cast<const std::uint8_t*>(small.data()), small.size()}};
  PkexecRunner runner(passes.string());
  const auto counted = runner.run_as_administrator({"/bin/sh", "-c", "wc -c; exit 3"}, input, {});
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(counted->status, 3);
  EXPECT_EQ(counted->output, std::to_string(big.size() + small.size()) + "\n");
  // A program that reads nothing of a large input still ends and reports.
  const auto ignored = runner.run_as_administrator({"/bin/echo", "done"}, input, {});
  ASSERT_TRUE(ignored) << ignored.error();
  EXPECT_EQ(ignored->output, "done\n");
  EXPECT_EQ(PkexecRunner(dismisses.string()).run_as_administrator({"/bin/true"}, {}, {}).error(),
            "administrator rights were not granted");
  EXPECT_EQ(PkexecRunner((dir.path() / "none").string()).run_as_administrator({"/bin/true"}, {}, {}).error(),
            "could not start " + (dir.path() / "none").string() + ": No such file or directory (os error 2)");

  // By default the real pkexec, by its absolute path: never one found first on the search path.
  const fs::path decoy = dir.path() / "decoy";
  test::write_file(decoy / "pkexec", "#!/bin/sh\ntouch \"$0.ran\"\n", 0755);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (decoy.string() + ":" + path).c_str(), 1);
  [[maybe_unused]] const auto real = PkexecRunner().run_as_administrator({"/bin/true"}, {}, {});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(fs::exists(decoy / "pkexec.ran"));

  // Stopped while the program runs: the child is killed and reaped.
  const fs::path pid_file = dir.path() / "pid";
  std::stop_source stop;
  std::jthread stopper([&] {
    for (int i = 0; i < 1000 && test::read_file(pid_file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
  });
  const std::string script = "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 60";
  const auto stopped = runner.run_as_administrator({"/bin/sh", "-c", script, pid_file.string()}, {}, stop.get_token());
  EXPECT_EQ(stopped.error(), "the privileged command was stopped");
  const pid_t pid = std::stoi(test::read_file(pid_file));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kalvoren::update::install
