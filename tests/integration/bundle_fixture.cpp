/*
 * Makes what the update tests work on: bundles, archives, signatures and locks held by another
 * user. One list of Entry values feeds both make_archive, which packs it in memory, and
 * write_bundle, which lays it out on disk without the top folder; manifest turns a tree into text
 * that can be compared. SigningKey signs archives with a key kept in its own TempDir. For
 * write_bundle the order of entries matters, since a hard link needs its target to exist already.
 */
#include "bundle_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "minisign_tool.h"

namespace kalvoren::test {

namespace fs = std::filesystem;

namespace {

std::string base64(const std::string& bytes) {
  // The length includes room for a NUL: 3 bytes give 5 here, and the string ends up with 4
  // characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& parent) {
  std::string pattern = (parent / "kalvoren-test-XXXXXX").string();
  // mkdtemp creates the directory and writes its final name over the X's in pattern, which is why
  // path_ is taken from pattern afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + parent.string());
  path_ = pattern;
}

TempDir::~TempDir() {
  // Directories the tests made read-only must not keep their contents from being removed.
  std::error_code error;
  // The iterator descends only on increment, so a directory gets its permissions back before it is
  // opened. Symbolic links are left out because chmod follows them and would change a target that
  // may lie outside the tree. The error codes keep the destructor from throwing.
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::end(it); it.increment(error))
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0755);
  ::chmod(path_.c_str(), 0755);
  fs::remove_all(path_, error);
}

SigningKey::SigningKey() {
  const fs::path pub = dir_.path() / "key.pub";
  // Both key files stay in dir_ for the life of the object, because sign() needs key.sec again.
  minisign({"-G", "-W", "-p", pub.string(), "-s", (dir_.path() / "key.sec").string()});
  pubkey_ = base64(read_file(pub));
}

std::string SigningKey::sign(const std::vector<std::uint8_t>& archive, const std::string& trusted_comment) const {
  const fs::path file = dir_.path() / "archive.tar.gz";
  // The temporary stream closes at the end of this statement, so the archive is complete on disk
  // before minisign reads it. Each call reuses the same file names, so calls on one key must not
  // overlap.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()), archive.size());
  minisign({"-S", "-s", (dir_.path() / "key.sec").string(), "-m", file.string(), "-t", trusted_comment});
  return base64(read_file(file.string() + ".minisig"));
}

std::vector<std::string> not_owned_alone(const fs::path& root, uid_t uid) {
  std::vector<std::string> found;
  const auto check = [&](const fs::path& path) {
    struct stat info {};
    // lstat looks at a link itself, not at its target. One object can yield two lines, for its
    // owner and for its mode: 0775 & 022 leaves 020 and is reported, 0755 & 022 leaves 0.
    if (::lstat(path.c_str(), &info) != 0) return found.push_back(path.string() + ": gone");
    if (info.st_uid != uid) found.push_back(path.string() + ": owner " + std::to_string(info.st_uid));
    if (!S_ISLNK(info.st_mode) && (info.st_mode & 022)) found.push_back(path.string() + ": writable by others");
  };
  // The iterator does not yield root itself, so it is checked separately.
  check(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
  return found;
}

Entry directory(std::string path, int mode) { return {Entry::Kind::kDirectory, std::move(path), "", "", mode}; }
Entry file(std::string path, std::string data, int mode, std::int64_t mtime) {
  return {Entry::Kind::kFile, std::move(path), std::move(data), "", mode, mtime};
}
Entry symlink(std::string path, std::string target) {
  return {Entry::Kind::kSymlink, std::move(path), "", std::move(target), 0777};
}
Entry hard_link(std::string path, std::string target) {
  return {Entry::Kind::kHardLink, std::move(path), "", std::move(target), 0644};
}

Entry special(Entry::Kind kind, std::string path) { return {kind, std::move(path), "", "", 0644}; }

// Parents come before their children and data.txt before its hard link. The folders above
// Versions/A have no entries of their own. Core resolves in two steps: Versions/Current/Core, then
// Versions/A/Core.
std::vector<Entry> sample_bundle(const std::string& top, const std::string& version) {
  const std::string c = top + "/Contents";
  const std::string fw = c + "/Frameworks/Core.framework";
  return {
      directory(top + "/"),
      directory(c + "/"),
      file(c + "/Info.plist",
           "<plist><dict><key>CFBundleExecutable</key><string>kalvoren</string>"
           "<key>CFBundleVersion</key><string>" +
               version + "</string></dict></plist>"),
      directory(c + "/MacOS/"),
      file(c + "/MacOS/kalvoren", "#!/bin/sh\necho kalvoren " + version + "\n", 0755, 1600000100),
      directory(c + "/Resources/", 0750),
      file(c + "/Resources/data.txt", "data of " + version + "\n", 0640, 1600000200),
      file(c + "/Resources/page.html", std::string(70000, 'p') + version, 0644),
      symlink(c + "/Resources/current.txt", "data.txt"),
      hard_link(c + "/Resources/data-copy.txt", c + "/Resources/data.txt"),
      directory(fw + "/Versions/A/"),
      file(fw + "/Versions/A/Core", "core " + version, 0755),
      symlink(fw + "/Versions/Current", "A"),
      symlink(fw + "/Core", "Versions/Current/Core"),
      symlink(c + "/Frameworks/Up", "../Resources"),
  };
}

std::vector<std::uint8_t> make_archive(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  // Declared after out so that it is destroyed first: freeing a writer that is still open, as
  // after a throw, can still call write_cb on out.
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  // A value of 1 leaves the last block unpadded, so the vector ends where the gzip data ends.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  const auto write_cb = [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(user);
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    bytes->insert(bytes->end(), p, p + length);
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open(writer.get(), &out, nullptr, write_cb, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(writer.get()));
  for (const Entry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_mtime(entry.get(), e.mtime, 0);
    switch (e.kind) {
      case Entry::Kind::kDirectory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case Entry::Kind::kFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Kind::kSymlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.target.c_str());
        break;
      case Entry::Kind::kHardLink:
        // A hard link is a regular file entry that names an earlier archive path; it gets no size
        // and no data.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.target.c_str());
        break;
      case Entry::Kind::kCharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdevmajor(entry.get(), 1);
        archive_entry_set_rdevminor(entry.get(), 3);
        break;
      case Entry::Kind::kFifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    // Warnings are accepted; only results below ARCHIVE_WARN, which are real failures, throw.
    if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN)
      throw std::runtime_error(archive_error_string(writer.get()));
    // The header already carries the size, so the bytes written here have to match the size set
    // above.
    if (e.kind == Entry::Kind::kFile && !e.data.empty()) archive_write_data(writer.get(), e.data.data(), e.data.size());
  }
  // Closing flushes the last block and the gzip trailer into out. Left to the writer's destructor,
  // that would come only after the return value was formed.
  archive_write_close(writer.get());
  return out;
}

namespace {
std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  // The unsigned loop variable matters: a negative char would be sign-extended and change the
  // upper bits too. The product wraps modulo 2^64.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Maps an archive path to its place on disk by dropping the first component: "top/Contents/"
// becomes root/Contents, the empty part after the last slash being skipped, and "top/" becomes
// root itself. A leading "." counts as the first component.
fs::path below(const fs::path& root, const std::string& archive_path) {
  fs::path rest;
  bool first = true;
  for (const auto& part : fs::path(archive_path)) {
    if (part.empty() || (part == "." && !first)) continue;
    if (first) {
      first = false;
      continue;
    }
    rest /= part;
  }
  return rest.empty() ? root : root / rest;
}
}  // namespace

void write_bundle(const fs::path& root, const std::vector<Entry>& entries) {
  fs::create_directories(root);
  std::vector<std::pair<fs::path, const Entry*>> directories;
  for (const Entry& e : entries) {
    const fs::path to = below(root, e.path);
    switch (e.kind) {
      case Entry::Kind::kDirectory:
        fs::create_directories(to);
        directories.emplace_back(to, &e);
        break;
      case Entry::Kind::kFile:
        write_file(to, e.data, e.mode);
        break;
      case Entry::Kind::kSymlink:
        fs::create_symlink(e.target, to);
        break;
      case Entry::Kind::kHardLink:
        // A hard link's target is an archive path and is mapped like the entry's own, whereas a
        // symbolic link's text is written unchanged.
        fs::create_hard_link(below(root, e.target), to);
        break;
      default:
        throw std::runtime_error("write_bundle: unsupported entry");
    }
  }
  // Modes are set only after everything is written, since a directory without write permission
  // could refuse its own contents. The pointers stay valid because entries outlives the loop.
  for (auto& [path, e] : directories) ::chmod(path.c_str(), e->mode);
}

// Modification times and owners are not recorded, so trees that differ only in those compare
// equal. A root that cannot be opened gives an empty manifest. A directory of mode 0750 becomes
// "750 dir".
Manifest manifest(const fs::path& root) {
  Manifest m;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it); it.increment(error)) {
    const fs::path& p = it->path();
    struct stat info {};
    if (::lstat(p.c_str(), &info) != 0) continue;
    std::ostringstream line;
    line << std::oct << (info.st_mode & 07777) << ' ';
    if (S_ISDIR(info.st_mode))
      line << "dir";
    else if (S_ISLNK(info.st_mode))
      line << "link " << fs::read_symlink(p).string();
    else if (S_ISREG(info.st_mode))
      line << "file " << info.st_size << " links " << info.st_nlink << " hash " << std::hex << fnv1a(read_file(p));
    else
      line << "other";
    m[p.lexically_relative(root).string()] = line.str();
  }
  return m;
}

std::vector<std::string> directory_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(dir, error)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting makes the result comparable with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& data, int mode) {
  fs::create_directories(path.parent_path());
  {
    // Truncating keeps the same inode, so other hard links to the file see the new contents. The
    // inner block closes the stream before the mode is set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }
  ::chmod(path.c_str(), mode);
}

pid_t hold_shared_locks(id_t id, const std::vector<fs::path>& paths) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Groups go first and the user last, because after setuid the process may no longer change its
    // groups. This needs a privileged caller; otherwise the child exits and the function returns
    // -1.
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(1);
    // The descriptors are deliberately left open, as a flock lock lasts only while its open file
    // does. A failed open passes -1 to flock, which fails as well.
    for (const fs::path& path : paths)
      if (::flock(::open(path.c_str(), O_RDONLY), LOCK_SH) != 0) ::_exit(2);
    [[maybe_unused]] const auto written = ::write(ready[1], "y", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char sign = 0;
  // The parent has closed its write end, so a child that exits early gives end of file, and read
  // returns 0 instead of blocking. One byte means every lock is held.
  const bool held = holder > 0 && ::read(ready[0], &sign, 1) == 1;
  ::close(ready[0]);
  // On success the caller owns the process and has to kill and reap it. A child that failed is
  // reaped below; after a failed fork there is none.
  if (held || holder <= 0) return held ? holder : -1;
  ::waitpid(holder, nullptr, 0);
  return -1;
}

}  // namespace kalvoren::test
