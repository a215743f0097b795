#pragma once
// The place an installation test works in.
#include <filesystem>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "update/install/install_update.h"
#include "update/privileged/privileged_install.h"

namespace kalvoren::test {

// The bundle's folder after a successful installation: the bundle, and the previous one kept.
inline const std::vector<std::string> kBundleAndKept{".Kalvoren.app.previous", "Kalvoren.app"};
// ... and after a refused one.
inline const std::vector<std::string> kBundleAlone{"Kalvoren.app"};

// A sandbox: apps/Kalvoren.app (the installed bundle, version 1), tmp/ (the temporary
// directory), home/ and outside/secret.txt (which no archive may reach).
struct Site {
  using Path = std::filesystem::path;
  TempDir sandbox;
  Path apps = sandbox.path() / "apps";
  Path bundle = apps / "Kalvoren.app";
  Path tmp = sandbox.path() / "tmp";
  Path home = sandbox.path() / "home";
  Path outside = sandbox.path() / "outside";
  // Versions that root's helper can compare: it installs only a newer one.
  std::vector<Entry> old_entries = sample_bundle("Kalvoren.app", "1.0.0");
  std::vector<Entry> new_entries = sample_bundle("Kalvoren.app", "2.0.0");

  Site() {
    // Open to all, as folders above an installed bundle are: root checks a new program as nobody.
    std::filesystem::permissions(sandbox.path(), std::filesystem::perms(0755));
    write_bundle(bundle, old_entries);
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(home);
    write_file(outside / "secret.txt", "secret");
  }
  // The installed bundle ships the exchange helper that the privileged path runs.
  void add_swap_helper() const {
    std::filesystem::copy_file(KALVOREN_SWAP_HELPER, bundle / "Contents/MacOS/kalvoren-swap");
  }
  Manifest manifest_of(const std::vector<Entry>& entries) const {
    TempDir scratch;
    write_bundle(scratch.path() / "b", entries);
    return manifest(scratch.path() / "b");
  }
  // The sandbox without the bundle: what no archive may change.
  Manifest everything_but_the_bundle() const {
    Manifest all = manifest(sandbox.path());
    std::erase_if(all, [](const auto& item) { return item.first.starts_with("apps/Kalvoren.app/"); });
    return all;
  }
  // With a runner, the archive is signed as release 2.0.0 with the run's key, which root checks
  // again.
  std::expected<void, std::string> install(const std::vector<std::uint8_t>& archive,
                                           update::privileged::PrivilegedRunner* runner = nullptr,
                                           std::stop_token stop = {}) const {
    update::install::InstallOptions options{bundle, tmp, home, update::privileged::asking_root(runner), stop};
    if (runner) {
      options.signature = signing_key().sign(archive, "timestamp:1\tversion:2.0.0");
      options.version = "2.0.0";
      options.test_pubkey = signing_key().pubkey();
    }
    return update::install::install_update(archive, options);
  }
  static const SigningKey& signing_key() {
    static const SigningKey key;
    return key;
  }
};

}  // namespace kalvoren::test
