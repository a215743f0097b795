// An installation killed at random moments: the bundle path always holds one whole bundle.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "bundle_fixture.h"
#include "update/install/child_process.h"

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

TEST(InstallInterrupted, BundlePathAlwaysHoldsOneWholeBundle) {
  test::TempDir sandbox;
  const fs::path bundle = sandbox.path() / "apps/Kalvoren.app";
  const fs::path tmp = sandbox.path() / "tmp";
  fs::create_directories(tmp);
  const std::vector<std::vector<test::Entry>> versions = {sizeable_bundle("v1"), sizeable_bundle("v2")};
  std::vector<test::Manifest> manifests;
  std::vector<fs::path> archives;
  for (const char* name : {"v1", "v2"}) {
    const auto& entries = versions[archives.size()];
    test::write_bundle(sandbox.path() / "reference" / name, entries);
    manifests.push_back(test::manifest(sandbox.path() / "reference" / name));
    const auto bytes = test::make_archive(entries);
    archives.push_back(sandbox.path() / (std::string(name) + ".tar.gz"));
    test::write_file(archives.back(), std::string(bytes.begin(), bytes.end()));
  }
  test::write_bundle(bundle, versions[0]);
  std::size_t installed = 0;  // which version the bundle path holds

  auto run_driver = [&](std::size_t version) {
    return start_child(
        {KALVOREN_INSTALL_DRIVER, archives[version].string(), bundle.string(), tmp.string(), sandbox.path().string()},
        true);
  };
  // Whole installations (the longest of three) set the span in which the kills fall.
  std::chrono::microseconds span{0};
  for (int run = 0; run < 3; ++run) {
    const std::size_t target = 1 - installed;
    const auto begin = std::chrono::steady_clock::now();
    const auto driver = run_driver(target);
    ASSERT_TRUE(driver);
    ASSERT_TRUE(wait_for_child(*driver, {})->success());
    span = std::max(span,
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin));
    ASSERT_EQ(test::manifest(bundle), manifests[target]);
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
    const auto driver = run_driver(target);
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
    // A killed installation cannot clean up its work directories.
    if (!test::directory_names(tmp).empty()) ++left_work;
    for (const auto& name : test::directory_names(tmp)) fs::remove_all(tmp / name);
  }
  std::printf(
      "[ figures  ] %d runs (seed %u), kills spread over %ld us: %d killed, %d finished; "
      "old bundle kept %d, new bundle in place %d; work directories left by %d\n",
      kRuns, seed, static_cast<long>(span.count() * 6 / 5), killed, finished, kept_old, replaced, left_work);
}

}  // namespace
}  // namespace kalvoren::update::install
