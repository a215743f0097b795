// An installation killed at random moments: the bundle path always holds one whole bundle.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <csignal>
#include <random>
#include <thread>

#include "bundle_fixture.h"
#include "update/install/child_process.h"
#include "update/prove/keep_points.h"
#include "update/prove/kept_bundle.h"

namespace kalvoren::update::install {
namespace {

namespace fs = std::filesystem;

// A bundle of a few hundred files, a few megabytes in all, whose contents depend on `version`.
std::vector<test::Entry> sizeable_bundle(const std::string& version) {
  std::vector<test::Entry> entries = test::sample_bundle("Kalvoren.app", version);
  std::mt19937_64 random(std::hash<std::string>{}(version));
  for (int d = 0; d < 8; ++d) {
    const std::string folder = "Kalvoren.app/Contents/Resources/set" + std::to_string(d) + "/";
    entries.push_back(test::directory(folder));
    for (int f = 0; f < 40; ++f) {
      std::string data(4096 + random() % 40000, '\0');
      for (char& c : data) c = static_cast<char>('a' + random() % 16);
      entries.push_back(test::file(folder + "f" + std::to_string(f), data + version));
    }
  }
  return entries;
}

// One installation for the kill tests: what the bundle holds once it is done, and its start.
struct Installation {
  test::Manifest result;
  std::function<std::expected<pid_t, int>()> start;
};

// The work directories in `work` (all but the bundle and the version kept beside it).
std::vector<std::string> work_directories(const fs::path& work, const fs::path& bundle) {
  std::vector<std::string> names = test::directory_names(work);
  std::erase(names, bundle.filename().string());
  std::erase(names, prove::kept_bundle_of(bundle).filename().string());
  return names;
}

// Runs installations over `bundle`, `next(n)` being the one over the n-th result (0: the bundle
// as it is at first), killed at random moments after a few whole runs set the span: the bundle
// always holds the last result or the one before, whole. `work` is where the work directories
// are. A killed installation cannot clean up its own: the test removes them after each run, or,
// when the installation `sweeps` what earlier ones left, checks that every whole run leaves none.
void kill_at_random_moments(const fs::path& bundle, const fs::path& work,
                            const std::function<Installation(std::size_t)>& next, bool sweeps) {
  std::size_t installed = 0;  // which result the bundle path holds
  // Every version the bundle path has held.
  std::vector<test::Manifest> held{test::manifest(bundle)};
  const auto clear_work = [&] {
    const auto left = work_directories(work, bundle);
    if (!sweeps)
      for (const auto& name : left) fs::remove_all(work / name);
    return left.size();
  };
  // Whole installations (the longest of three) set the span in which the kills fall.
  std::chrono::microseconds span{0};
  for (int run = 0; run < 3; ++run) {
    const Installation installation = next(installed);
    const auto begin = std::chrono::steady_clock::now();
    const auto driver = installation.start();
    ASSERT_TRUE(driver);
    ASSERT_TRUE(wait_for_child(*driver, {})->success());
    span =
        std::max(span, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin));
    ASSERT_EQ(test::manifest(bundle), installation.result);
    held.push_back(installation.result);
    ASSERT_EQ(clear_work(), 0u);
    ++installed;
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, span.count() * 6 / 5);
  constexpr int kRuns = 60;
  int killed = 0, finished = 0, kept_old = 0, replaced = 0, left_work = 0;
  test::Manifest now = test::manifest(bundle);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
    const Installation installation = next(installed);
    const auto driver = installation.start();
    ASSERT_TRUE(driver);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(*driver, SIGKILL);
    const auto exit = wait_for_child(*driver, {});
    ASSERT_TRUE(exit);
    if (exit->exited) {
      ASSERT_EQ(exit->code, 0);
      ++finished;
    } else {
      ++killed;
    }
    const test::Manifest before = now;
    now = test::manifest(bundle);
    if (now == installation.result) {
      ++replaced;
      ++installed;
      held.push_back(now);
    } else {
      ASSERT_EQ(now, before) << "the bundle path holds neither bundle whole";
      ++kept_old;
    }
    const std::size_t left = clear_work();
    if (left > 0) ++left_work;
    if (exit->exited && sweeps) {
      EXPECT_EQ(left, 0u) << "a whole run left work directories";
    }
    // The kept version is whole too, whenever there is one, and the one the bundle path's
    // version replaced: never an older one, which a restore would bring back over it.
    if (const fs::path kept = prove::kept_bundle_of(bundle); fs::exists(kept)) {
      ASSERT_GE(held.size(), 2u);
      ASSERT_EQ(test::manifest(kept), held[held.size() - 2]) << "the kept bundle is not the version replaced, whole";
    }
  }
  std::printf(
      "[ figures  ] %d runs (seed %u), kills spread over %ld us: %d killed, %d finished; "
      "old bundle kept %d, new bundle in place %d; work directories left by %d\n",
      kRuns, seed, static_cast<long>(span.count() * 6 / 5), killed, finished, kept_old, replaced, left_work);
}

// The two versions: their archive files and manifests, the bundle holding the first.
struct Versions {
  std::vector<test::Manifest> manifests;
  std::vector<fs::path> archives;
};
Versions two_versions(const fs::path& sandbox, const fs::path& bundle, const std::vector<test::Entry>& extra = {}) {
  Versions v;
  for (const char* name : {"v1", "v2"}) {
    auto entries = sizeable_bundle(name);
    entries.insert(entries.end(), extra.begin(), extra.end());
    test::write_bundle(sandbox / "reference" / name, entries);
    v.manifests.push_back(test::manifest(sandbox / "reference" / name));
    const auto bytes = test::make_archive(entries);
    v.archives.push_back(sandbox / (std::string(name) + ".tar.gz"));
    test::write_file(v.archives.back(), std::string(bytes.begin(), bytes.end()));
    if (v.archives.size() == 1) test::write_bundle(bundle, entries);
  }
  return v;
}

TEST(InstallInterrupted, BundlePathAlwaysHoldsOneWholeBundle) {
  test::TempDir sandbox;
  const fs::path bundle = sandbox.path() / "apps/Kalvoren.app";
  const fs::path tmp = sandbox.path() / "tmp";
  fs::create_directories(tmp);
  const Versions versions = two_versions(sandbox.path(), bundle);
  // The two versions in turn.
  kill_at_random_moments(
      bundle, tmp,
      [&](std::size_t n) {
        const std::size_t version = (n + 1) % 2;
        return Installation{versions.manifests[version], [&, version] {
                              return start_child({KALVOREN_INSTALL_DRIVER, versions.archives[version].string(),
                                                  bundle.string(), tmp.string(), sandbox.path().string()},
                                                 true);
                            }};
      },
      false);
}

// Root's side of the privileged path (the installed bundle's helper, given the request on its
// standard input) killed at random moments, each run a newer version than the last (root takes
// no other): the next run sweeps what a killed one left, and so does the installer's removal.
TEST(InstallInterrupted, RootsHelperKilledLeavesOneWholeBundleAndNothingStale) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root only";
  test::TempDir sandbox;
  ::chmod(sandbox.path().c_str(), 0755);
  // Where the installer's --system puts the bundle, with the sandbox as DESTDIR.
  const fs::path bundle = sandbox.path() / "opt/kalvoren/Kalvoren.app";
  const std::string helper = test::read_file(KALVOREN_SWAP_HELPER);
  const test::SigningKey key;
  // Version 1.0.n; each ships the helper, so that it is the installed bundle's own in its turn.
  const auto entries_of = [&](std::size_t n) {
    auto entries = sizeable_bundle("1.0." + std::to_string(n));
    entries.push_back(test::file("Kalvoren.app/Contents/MacOS/kalvoren-swap", helper, 0755));
    return entries;
  };
  test::write_bundle(bundle, entries_of(0));
  const auto next = [&](std::size_t n) {
    const std::string version = "1.0." + std::to_string(n + 1);
    const auto entries = entries_of(n + 1);
    const fs::path reference = sandbox.path() / "reference";
    fs::remove_all(reference);
    test::write_bundle(reference, entries);
    const auto bytes = test::make_archive(entries);
    const std::string signature = key.sign(bytes, "timestamp:1\tversion:" + version);
    const fs::path request = sandbox.path() / "request";
    test::write_file(request, std::to_string(signature.size()) + " " + std::to_string(bytes.size()) + "\n" + signature +
                                  std::string(bytes.begin(), bytes.end()));
    const std::string run_helper = "exec \"$0\" --install \"$1\" --version \"$2\" --test-pubkey \"$3\" < \"$4\"";
    return Installation{test::manifest(reference), [=, &key] {
                          return start_child(
                              {"/bin/sh", "-c", run_helper, (bundle / "Contents/MacOS/kalvoren-swap").string(),
                               bundle.string(), version, key.pubkey(), request.string()},
                              true);
                        }};
  };
  kill_at_random_moments(bundle, bundle.parent_path(), next, true);

  // What a last killed run leaves, the installer's removal removes, and names.
  std::vector<std::string> left;
  for (int attempt = 0; attempt < 20 && left.empty(); ++attempt) {
    const auto driver = next(1000).start();
    ASSERT_TRUE(driver);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * attempt));
    ::kill(*driver, SIGKILL);
    ASSERT_TRUE(wait_for_child(*driver, {}));
    left = work_directories(bundle.parent_path(), bundle);
  }
  ASSERT_FALSE(left.empty()) << "no killed run left a work directory";
  const std::string remove = "DESTDIR=\"$0\" exec \"$1\" --remove --system 2>&1";
  const auto removed = run_child({"/bin/sh", "-c", remove, sandbox.path().string(), KALVOREN_INSTALLER}, {}, {});
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->exit.success()) << removed->output;
  for (const auto& name : left)
    EXPECT_NE(removed->output.find("removed " + (bundle.parent_path() / name).string() + "\n"), std::string::npos)
        << removed->output;
  EXPECT_FALSE(fs::exists(bundle.parent_path()));
}

// The keep step killed at each of its points, an installation's and a restore's: the bundle path
// holds one whole bundle, and the kept name the version that bundle replaced, or nothing: never
// one older, nor the version a restore put aside (a later restore would bring it back).
TEST(KeepStepKilled, LeavesTheRightKeptVersionOrNone) {
  test::TempDir sandbox;
  const fs::path bundle = sandbox.path() / "apps/Kalvoren.app", kept = prove::kept_bundle_of(bundle);
  const fs::path tmp = sandbox.path() / "tmp";
  std::vector<std::vector<test::Entry>> entries;
  std::vector<test::Manifest> v;
  for (const char* name : {"v0", "v1", "v2"}) {
    entries.push_back(test::sample_bundle("Kalvoren.app", name));
    test::write_bundle(sandbox.path() / "reference" / name, entries.back());
    v.push_back(test::manifest(sandbox.path() / "reference" / name));
  }
  const fs::path archive = sandbox.path() / "v2.tar.gz";
  const auto bytes = test::make_archive(entries[2]);
  test::write_file(archive, std::string(bytes.begin(), bytes.end()));
  const std::optional<test::Manifest> none;

  using P = prove::KeepPoint;
  struct Case {
    const char* name;
    P point;
    bool restore;
  };
  for (const Case& c :
       {Case{"the earlier kept version moved off", P::kKeptMovedOff, false},
        Case{"exchanged, the replaced version not yet kept", P::kExchanged, false},
        Case{"the replaced version kept, the earlier not yet removed", P::kPreviousKept, false},
        Case{"a restore: the kept version moved off", P::kRestoreKeptMovedOff, true},
        Case{"a restore: exchanged, the replaced version not yet removed", P::kRestoreExchanged, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle.parent_path());
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    // An installation of v2 over v1, v0 kept; a restore of v1 over v2, which did not start.
    test::write_bundle(bundle, entries[c.restore ? 2 : 1]);
    test::write_bundle(kept, entries[c.restore ? 1 : 0]);
    std::vector<std::string> argv{KALVOREN_INSTALL_DRIVER, "--kill-at", std::to_string(static_cast<int>(c.point))};
    if (c.restore) {
      argv.insert(argv.end(), {"--restore", bundle.string()});
    } else {
      argv.insert(argv.end(), {archive.string(), bundle.string(), tmp.string(), sandbox.path().string()});
    }
    const auto driver = start_child(argv, true);
    ASSERT_TRUE(driver);
    const auto exit = wait_for_child(*driver, {});
    ASSERT_TRUE(exit);
    EXPECT_TRUE(!exit->exited && exit->code == SIGKILL) << "the point was not reached";

    const test::Manifest now = test::manifest(bundle);
    const std::optional<test::Manifest> kept_now = fs::exists(kept) ? std::optional(test::manifest(kept)) : none;
    // The version each bundle replaced; after a restore, the bundle it put back replaced none.
    if (now == v[2]) {
      EXPECT_TRUE(kept_now == v[1] || kept_now == none) << "the kept name holds neither v1 nor nothing";
    } else if (now == v[1]) {
      EXPECT_TRUE(kept_now == (c.restore ? none : v[0]) || kept_now == none)
          << "the kept name holds " << (kept_now == v[2] ? "the version that did not start" : "another version");
    } else {
      ADD_FAILURE() << "the bundle path holds neither bundle whole";
    }
  }
}

// Putting the kept bundle back, killed at random moments: the bundle path holds the version that
// was installed or the kept one, whole; the kept name holds the kept one whole, or nothing.
TEST(RestoreInterrupted, BundlePathAlwaysHoldsOneWholeBundle) {
  test::TempDir sandbox;
  const fs::path bundle = sandbox.path() / "apps/Kalvoren.app";
  const fs::path kept = prove::kept_bundle_of(bundle);
  const Versions versions = two_versions(sandbox.path(), bundle);
  const auto set_up = [&] {
    fs::remove_all(bundle.parent_path());
    fs::create_directories(bundle.parent_path());
    // (cp -a keeps the hard links that the manifests count.)
    for (const auto& [from, to] : {std::pair{"reference/v2", bundle}, std::pair{"reference/v1", kept}})
      ASSERT_TRUE(wait_for_child(*start_child({"cp", "-a", (sandbox.path() / from).string(), to.string()}, true), {})
                      ->success());
  };
  const auto restore = [&] { return start_child({KALVOREN_INSTALL_DRIVER, "--restore", bundle.string()}, true); };
  // A whole run sets the span in which the kills fall.
  set_up();
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_child(*restore(), {})->success());
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_EQ(test::manifest(bundle), versions.manifests[0]);
  EXPECT_EQ(test::directory_names(bundle.parent_path()), std::vector<std::string>{"Kalvoren.app"});

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, span.count() * 6 / 5);
  int restored = 0;
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
    set_up();
    const auto driver = restore();
    ASSERT_TRUE(driver);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(*driver, SIGKILL);
    ASSERT_TRUE(wait_for_child(*driver, {}));
    const test::Manifest now = test::manifest(bundle);
    if (now == versions.manifests[0]) {
      ++restored;
      ASSERT_FALSE(fs::exists(kept)) << "the version put aside is under the kept name";
    } else {
      ASSERT_EQ(now, versions.manifests[1]) << "the bundle path holds neither bundle whole";
      if (fs::exists(kept)) {
        ASSERT_EQ(test::manifest(kept), versions.manifests[0]);
      }
    }
  }
  std::printf("[ figures  ] 30 runs (seed %u), kills spread over %ld us: restored %d\n", seed,
              static_cast<long>(span.count() * 6 / 5), restored);
}

}  // namespace
}  // namespace kalvoren::update::install
