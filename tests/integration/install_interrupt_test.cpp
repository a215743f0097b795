// An installation killed at random moments: the bundle path always holds one whole bundle.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <random>
#include <thread>

#include "bundle_fixture.h"
#include "update/install/child_process.h"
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

// Installs `archives` in turn over `bundle` with programs that `start` begins, killed at random
// moments after a few whole runs set the span: the bundle always holds one of `manifests` whole.
// `work` is where the work directories are (left behind by a killed run, removed after each).
void kill_at_random_moments(const fs::path& bundle, const fs::path& work, const std::vector<test::Manifest>& manifests,
                            const std::function<std::expected<pid_t, int>(std::size_t)>& start) {
  std::size_t installed = 0;  // which version the bundle path holds
  const auto clear_work = [&] {
    std::size_t left = 0;
    for (const auto& name : test::directory_names(work)) {
      if (work / name == bundle || work / name == prove::kept_bundle_of(bundle)) continue;
      fs::remove_all(work / name);
      ++left;
    }
    return left;
  };
  // Whole installations (the longest of three) set the span in which the kills fall.
  std::chrono::microseconds span{0};
  for (int run = 0; run < 3; ++run) {
    const std::size_t target = 1 - installed;
    const auto begin = std::chrono::steady_clock::now();
    const auto driver = start(target);
    ASSERT_TRUE(driver);
    ASSERT_TRUE(wait_for_child(*driver, {})->success());
    span =
        std::max(span, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin));
    ASSERT_EQ(test::manifest(bundle), manifests[target]);
    ASSERT_EQ(clear_work(), 0u);
    installed = target;
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, span.count() * 6 / 5);
  constexpr int kRuns = 60;
  int killed = 0, finished = 0, kept_old = 0, replaced = 0, left_work = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
    const std::size_t target = 1 - installed;
    const auto driver = start(target);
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
    const test::Manifest now = test::manifest(bundle);
    if (now == manifests[target]) {
      ++replaced;
      installed = target;
    } else {
      ASSERT_EQ(now, manifests[installed]) << "the bundle path holds neither bundle whole";
      ++kept_old;
    }
    // The kept version is whole too, whenever there is one (killed between the exchange and the
    // keeping, the one kept before stays).
    if (const fs::path kept = prove::kept_bundle_of(bundle); fs::exists(kept)) {
      const test::Manifest held = test::manifest(kept);
      ASSERT_TRUE(held == manifests[0] || held == manifests[1]) << "the kept bundle is not whole";
    }
    // A killed installation cannot clean up its work directories.
    if (clear_work() > 0) ++left_work;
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
  kill_at_random_moments(bundle, tmp, versions.manifests, [&](std::size_t version) {
    return start_child({KALVOREN_INSTALL_DRIVER, versions.archives[version].string(), bundle.string(), tmp.string(),
                        sandbox.path().string()},
                       true);
  });
}

// Root's side of the privileged path (the installed bundle's helper, given the request on its
// standard input) killed at random moments.
TEST(InstallInterrupted, RootsHelperKilledLeavesOneWholeBundle) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root only";
  test::TempDir sandbox;
  ::chmod(sandbox.path().c_str(), 0755);
  const fs::path bundle = sandbox.path() / "apps/Kalvoren.app";
  // Both versions ship the helper, so that each is the installed bundle's own in its turn.
  const std::string helper = test::read_file(KALVOREN_SWAP_HELPER);
  const Versions versions =
      two_versions(sandbox.path(), bundle, {test::file("Kalvoren.app/Contents/MacOS/kalvoren-swap", helper, 0755)});
  const test::SigningKey key;
  std::vector<fs::path> requests;
  for (const fs::path& archive : versions.archives) {
    const std::string bytes = test::read_file(archive);
    const std::string signature = key.sign({bytes.begin(), bytes.end()});
    requests.push_back(archive.string() + ".request");
    test::write_file(requests.back(),
                     std::to_string(signature.size()) + " " + std::to_string(bytes.size()) + "\n" + signature + bytes);
  }
  const std::string run_helper = "exec \"$0\" --install \"$1\" --version 1.0.0 --test-pubkey \"$2\" < \"$3\"";
  kill_at_random_moments(bundle, bundle.parent_path(), versions.manifests, [&](std::size_t version) {
    return start_child({"/bin/sh", "-c", run_helper, (bundle / "Contents/MacOS/kalvoren-swap").string(),
                        bundle.string(), key.pubkey(), requests[version].string()},
                       true);
  });
}

// Putting the kept bundle back, killed at random moments: the bundle path holds the version that
// was installed or the kept one, whole, and the kept name holds the other one whole, or nothing.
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
      if (fs::exists(kept)) {
        ASSERT_EQ(test::manifest(kept), versions.manifests[1]);
      }
    } else {
      ASSERT_EQ(now, versions.manifests[1]) << "the bundle path holds neither bundle whole";
      ASSERT_EQ(test::manifest(kept), versions.manifests[0]);
    }
  }
  std::printf("[ figures  ] 30 runs (seed %u), kills spread over %ld us: restored %d\n", seed,
              static_cast<long>(span.count() * 6 / 5), restored);
}

}  // namespace
}  // namespace kalvoren::update::install
