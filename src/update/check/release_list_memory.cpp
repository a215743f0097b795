/*
 * Keeps one number on the disk between runs, the time of the newest accepted release list. The
 * writer first asks the reader what is known and goes on only with a later time. It then replaces
 * the file by a rename, so a reader meets the old content or the new, not a half-written one.
 */
#include "update/check/release_list_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/unique_fd.h"

namespace kalvoren::update {

namespace {

constexpr std::string_view kFolder = "kalvoren";
constexpr std::string_view kFileName = "release-list-seen";
// "<at most 19 digits>\n": a longer file is not ours.
constexpr std::size_t kMaxFileBytes = 20;

// Two checks may accept lists at the same time: the later write must not put back the earlier time.
std::mutex g_writing;

// Reads errno, so it has to be called before another system call can change it.
std::string failure(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::filesystem::path release_list_memory_file(const char* xdg_data_home, const std::filesystem::path& home) {
  std::filesystem::path data;
  if (xdg_data_home && *xdg_data_home && std::filesystem::path(xdg_data_home).is_absolute())
    data = xdg_data_home;
  else if (!home.empty())
    data = home / ".local" / "share";
  else
    return {};
  return data / kFolder / kFileName;
}

std::optional<std::int64_t> recall_newest_list_time(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  // O_NOFOLLOW refuses a symbolic link as the file itself, and O_NONBLOCK keeps the open from
  // waiting on a pipe that has no writer; the check below then refuses whatever is not a regular
  // file.
  const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat about {};
  if (::fstat(fd.get(), &about) != 0 || !S_ISREG(about.st_mode)) return std::nullopt;
  // One byte more than the longest valid file, so that a longer one shows itself as 21 bytes read
  // and is refused below.
  std::array<char, kMaxFileBytes + 1> buffer{};
  std::size_t length = 0;
  // A read may give fewer bytes than asked for, so it goes on until the file ends or the buffer is
  // full.
  while (length < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + length, buffer.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  const std::string_view text(buffer.data(), length);
  if (text.size() < 2 || text.size() > kMaxFileBytes || !text.ends_with('\n')) return std::nullopt;
  const auto digits = text.substr(0, text.size() - 1);
  // "0" is a valid time, "012" is not: each time has a single spelling.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, since signed overflow is undefined. With 922337203685477580 read
    // so far, a 7 still fits and gives INT64_MAX, while for an 8 the limit is one lower and the
    // text is refused.
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::expected<void, std::string> remember_newest_list_time(const std::filesystem::path& file, std::int64_t time) {
  if (file.empty()) return std::unexpected(std::string("no data folder to keep the release list's time in"));
  const std::lock_guard lock(g_writing);
  // A damaged file reads as nothing known, so it does not block the write and gets replaced.
  if (const auto known = recall_newest_list_time(file); known && *known >= time) return {};

  const auto folder = file.parent_path();
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return std::unexpected("could not make " + folder.string() + ": " + made.message());

  // Made in the same folder because a rename replaces a file in one step only within one file
  // system. mkostemp writes the chosen name over the X's in this string, which the rename and the
  // unlink then use.
  std::string temporary = (folder / (file.filename().string() + ".XXXXXX")).string();
  const base::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(failure("could not write", folder));
  const std::string text = std::to_string(time) + "\n";
  bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The content has to be on the disk before the rename, or a crash could leave the final name on
  // an empty file.
  written = written && ::fsync(fd.get()) == 0;
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    // The text is made before the unlink, which may overwrite errno.
    auto error = failure("could not write", file);
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(error));
  }
  // The rename lasts only once the folder's entries are on the disk too.
  if (const base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
    ::fsync(dir.get());
  return {};
}

}  // namespace kalvoren::update
