#pragma once
// Bundles and update archives of the tests' own making, on the real file system.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kalvoren::test {

// A temporary directory removed with everything in it.
class TempDir {
 public:
  TempDir();
  // A directory inside `parent` (for a temporary directory on another file system).
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One archive entry, by its path in the archive (first component = the bundle's folder).
struct Entry {
  enum class Kind { kDirectory, kFile, kSymlink, kHardLink, kCharDevice, kFifo };
  Kind kind = Kind::kFile;
  std::string path;
  std::string data;    // file contents
  std::string target;  // link target (a hard link's target is an archive path)
  int mode = 0644;
  std::int64_t mtime = 1600000000;
};
Entry directory(std::string path, int mode = 0755);
Entry file(std::string path, std::string data, int mode = 0644, std::int64_t mtime = 1600000000);
Entry symlink(std::string path, std::string target);
Entry hard_link(std::string path, std::string target);
Entry special(Entry::Kind kind, std::string path);

// A small bundle below the folder `top`: program, Info.plist, resources, an internal symlink, a
// hard link and a framework-style versions folder. `version` changes every file's contents.
std::vector<Entry> sample_bundle(const std::string& top, const std::string& version);

// The entries as a gzip-compressed tar archive (written with libarchive).
std::vector<std::uint8_t> make_archive(const std::vector<Entry>& entries);

// Writes the entries below `root` with their first component dropped (an installed bundle).
void write_bundle(const std::filesystem::path& root, const std::vector<Entry>& entries);

// Every object below `root`: path -> permission bits, type and a file's size, link count and
// contents' hash (or a link's target).
using Manifest = std::map<std::string, std::string>;
Manifest manifest(const std::filesystem::path& root);

// Names in a directory (for checking that no work directory is left).
std::vector<std::string> directory_names(const std::filesystem::path& dir);

// Objects below `root` (and itself) that are not owned by `uid` or that group or others may
// write, each as "path: why"; symbolic links count only by owner.
std::vector<std::string> not_owned_alone(const std::filesystem::path& root, uid_t uid);

// A minisign key made for the test run (no password), and signatures with it.
class SigningKey {
 public:
  SigningKey();
  // Base64 of the public-key file, as the build settings carry it.
  const std::string& pubkey() const { return pubkey_; }
  // Base64 of the signature file of `archive` (prehashed), as a release manifest carries it;
  // `trusted_comment` is the signature's trusted comment.
  std::string sign(const std::vector<std::uint8_t>& archive, const std::string& trusted_comment = "timestamp:1") const;

 private:
  TempDir dir_;
  std::string pubkey_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data, int mode = 0644);

// A process of user and group `id` that holds a shared lock on each of `paths` until it is
// killed: another user who can open them. -1 when it could not take them.
pid_t hold_shared_locks(id_t id, const std::vector<std::filesystem::path>& paths);

}  // namespace kalvoren::test
