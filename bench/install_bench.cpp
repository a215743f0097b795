// Installing a 2,000-file, 150 MB bundle archive (unpack, flush to disk, exchange, clean-up) beside
// its floor (a bare libarchive extraction with the same flags, then the two renames and the removal
// of the old bundle), the same floor with the installation's flush before the renames and after
// them (what the flush costs), and a peer (`tar xzf` into a new folder, two `mv`, `rm -rf` of the
// old bundle). Rounds alternate between the four; medians and the ratios are printed at the end.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "bundle_fixture.h"
#include "update/install/flush.h"
#include "update/install/install_update.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kalvoren::test::Entry;

constexpr int kFiles = 2000;
constexpr std::size_t kTotalBytes = 150u << 20;
constexpr int kRounds = 5;

// 20 large files (program, libraries) and many small ones; bytes from 16 symbols so that gzip
// has work to do (about 2:1, like real programs).
std::vector<Entry> big_bundle() {
  // The first large file stands for the program, so that the archive is a whole app.
  std::vector<Entry> entries = {
      kalvoren::test::directory("Kalvoren.app/"), kalvoren::test::directory("Kalvoren.app/Contents/"),
      kalvoren::test::file("Kalvoren.app/Contents/Info.plist",
                           "<plist><dict><key>CFBundleExecutable</key><string>f0</string></dict></plist>"),
      kalvoren::test::directory("Kalvoren.app/Contents/MacOS/")};
  std::mt19937_64 random(42);
  const std::size_t large = 5u << 20;
  const std::size_t small = (kTotalBytes - 20 * large) / (kFiles - 20);
  for (int i = 0; i < kFiles; ++i) {
    const bool is_large = i < 20;
    const std::string folder =
        is_large ? "Kalvoren.app/Contents/MacOS/" : "Kalvoren.app/Contents/Resources/r" + std::to_string(i / 100) + "/";
    if (!is_large && i % 100 == 0) entries.push_back(kalvoren::test::directory(folder));
    std::string data(is_large ? large : small, '\0');
    for (std::size_t k = 0; k < data.size(); k += 8) {
      std::uint64_t word = random();
      for (std::size_t b = 0; b < 8 && k + b < data.size(); ++b, word >>= 4)
        data[k + b] = static_cast<char>('A' + (word & 15));
    }
    // The program passes the check an installation runs: it ends before the filler.
    if (i == 0) data.replace(0, 16, "#!/bin/sh\nexit 0\n");
    entries.push_back(kalvoren::test::file(folder + "f" + std::to_string(i), std::move(data), is_large ? 0755 : 0644));
  }
  return entries;
}

std::string mkdir_unique(const fs::path& base, const char* stem) {
  std::string pattern = (base / (std::string(stem) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// The floor: extraction as bare as it gets with the same writer flags, the renames, the removal;
// with `flush`, the installation's own flush around the renames, whose time is returned (ms).
double floor_install(const std::vector<std::uint8_t>& archive_bytes, const fs::path& bundle, const fs::path& tmp,
                     bool flush) {
  const fs::path staging = mkdir_unique(tmp, "floor_staging");
  const fs::path backup = mkdir_unique(tmp, "floor_backup");
  archive* reader = archive_read_new();
  archive* writer = archive_write_disk_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                             ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(reader, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) std::abort();
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    const std::string path = archive_entry_pathname(entry);
    const std::size_t slash = path.find('/');
    const std::string rest = slash == std::string::npos ? "" : path.substr(slash + 1);
    archive_entry_copy_pathname(entry, (rest.empty() ? staging : staging / rest).c_str());
    if (archive_write_header(writer, entry) != ARCHIVE_OK) std::abort();
    const void* block;
    size_t size;
    la_int64_t offset;
    while (archive_read_data_block(reader, &block, &size, &offset) == ARCHIVE_OK)
      archive_write_data_block(writer, block, size, offset);
    archive_write_finish_entry(writer);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  archive_read_free(reader);
  const auto flush_start = Clock::now();
  if (flush && kalvoren::update::install::flush_tree(staging) != 0) std::abort();
  auto flushing = Clock::now() - flush_start;
  if (std::rename(bundle.c_str(), (backup / "current_app").c_str()) != 0 ||
      std::rename(staging.c_str(), bundle.c_str()) != 0)
    std::abort();
  if (flush) {
    const auto folder_start = Clock::now();
    kalvoren::update::install::flush_folder(bundle.parent_path());
    flushing += Clock::now() - folder_start;
  }
  fs::remove_all(backup);
  return std::chrono::duration<double, std::milli>(flushing).count();
}

void peer_install(const fs::path& archive_file, const fs::path& bundle, const fs::path& tmp) {
  const std::string s = (tmp / "peer_staging").string();
  const std::string k = (tmp / "peer_backup").string();
  const std::string command = "mkdir '" + s + "' && tar xzf '" + archive_file.string() + "' -C '" + s +
                              "' --strip-components=1 && mv '" + bundle.string() + "' '" + k + "' && mv '" + s + "' '" +
                              bundle.string() + "' && rm -rf '" + k + "'";
  if (std::system(command.c_str()) != 0) std::abort();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// install_bench [DIR]: works in a new folder inside DIR (default: the temporary directory).
int main(int argc, char** argv) {
  kalvoren::test::TempDir sandbox(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path());
  std::printf("working in %s\n", sandbox.path().c_str());
  const fs::path bundle = sandbox.path() / "apps/Kalvoren.app";
  const fs::path tmp = sandbox.path() / "tmp";
  fs::create_directories(tmp);
  std::printf("making a %d-file, %zu MB bundle archive...\n", kFiles, kTotalBytes >> 20);
  std::vector<std::uint8_t> archive;
  {
    const auto entries = big_bundle();
    archive = kalvoren::test::make_archive(entries);
    kalvoren::test::write_bundle(bundle, entries);
  }
  const fs::path archive_file = sandbox.path() / "update.tar.gz";
  kalvoren::test::write_file(archive_file, std::string(archive.begin(), archive.end()));
  std::printf("archive: %.1f MB compressed\n", static_cast<double>(archive.size()) / (1 << 20));

  std::vector<double> ours, floor, flushed_floor, flush_alone, peer;
  auto timed = [](auto&& work) {
    ::sync();  // earlier rounds' dirty pages are not this round's cost
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(timed([&] {
      kalvoren::update::install::InstallOptions options;
      options.bundle = bundle;
      options.temp_dir = tmp;
      options.home_dir = sandbox.path();
      const auto installed = kalvoren::update::install::install_update(archive, options);
      if (!installed) {
        std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
        std::abort();
      }
    }));
    floor.push_back(timed([&] { floor_install(archive, bundle, tmp, false); }));
    flushed_floor.push_back(timed([&] { flush_alone.push_back(floor_install(archive, bundle, tmp, true)); }));
    peer.push_back(timed([&] { peer_install(archive_file, bundle, tmp); }));
    std::printf(
        "round %d: install_update %.0f ms, floor %.0f ms, floor + flush %.0f ms (the flush %.0f ms), peer %.0f ms\n",
        round + 1, ours.back(), floor.back(), flushed_floor.back(), flush_alone.back(), peer.back());
  }
  const double o = median(ours), f = median(floor), ff = median(flushed_floor), p = median(peer);
  std::printf(
      "median: install_update %.0f ms, floor (libarchive + renames) %.0f ms, floor + flush %.0f ms, "
      "peer (tar xzf + mv + rm -rf) %.0f ms\n",
      o, f, ff, p);
  std::printf(
      "the flush itself: median %.0f ms (%.0f%% of floor + flush); floor + flush - floor = %.0f ms (ratio %.2f)\n",
      median(flush_alone), 100 * median(flush_alone) / ff, ff - f, ff / f);
  std::printf("ratio install_update / floor + flush = %.2f (target <= 1.2)\n", o / ff);
  std::printf("ratio install_update / floor = %.2f\n", o / f);
  std::printf("ratio install_update / peer  = %.2f (target <= 0.5)\n", o / p);
  return 0;
}
