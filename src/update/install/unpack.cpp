#include "update/install/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>

#include "update/install/entry_path.h"
#include "update/install/fault_points.h"
#include "base/os_error.h"

namespace kalvoren::update::install {

namespace {

constexpr std::string_view kInvalidGzipHeader = "invalid gzip header";

// The writer is given absolute destinations (this process has other threads, so changing the
// working directory is not an option), which is why it cannot be asked to refuse absolute paths:
// `place_below_staging` refuses them in the archive's own names instead.
constexpr int kExtractFlags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

struct ReaderFree {
  void operator()(archive* a) const noexcept { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const noexcept { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

// ARCHIVE_RETRY lies between OK and WARN, and means the call failed.
bool went_well(la_ssize_t r) { return r == ARCHIVE_OK || r == ARCHIVE_WARN; }

std::string reader_message(archive* reader) {
  const char* message = archive_error_string(reader);
  return message ? message : "failed to read the update archive";
}

bool is_device_or_special(mode_t type) {
  return type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK;
}

// Copies the entry's data from the reader to the writer.
std::expected<void, std::string> copy_data(archive* reader, archive* writer, std::string_view entry_path,
                                           const std::filesystem::path& destination, std::stop_token& stop) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (!went_well(r)) return std::unexpected(reader_message(reader));
    if (stop.stop_requested()) return std::unexpected(std::string(kInstallStopped));
    if (!went_well(archive_write_data_block(writer, block, size, offset)))
      return std::unexpected(unpack_failure(entry_path, destination));
  }
}

// Rewrites one entry to its place below `staging` and writes it.
std::expected<void, std::string> unpack_entry(archive* reader, archive* writer, archive_entry* entry,
                                              const std::filesystem::path& staging, std::stop_token& stop) {
  const char* raw_path = archive_entry_pathname(entry);
  const std::string entry_path = raw_path ? raw_path : "";
  const mode_t type = archive_entry_filetype(entry);
  if (is_device_or_special(type))
    return std::unexpected("refused to unpack `" + entry_path + "`: it is a device, FIFO or socket");

  const auto relative = place_below_staging(entry_path);
  if (!relative) return std::unexpected(relative.error());
  const std::filesystem::path destination = relative->empty() ? staging : staging / *relative;
  // Only the bundle's own folder can stand for the staging directory itself.
  if (relative->empty() && (type != AE_IFDIR || archive_entry_hardlink(entry)))
    return std::unexpected(unpack_failure(entry_path, destination));

  if (const char* hard_link = archive_entry_hardlink(entry)) {
    const auto target = place_hard_link_target(entry_path, hard_link);
    if (!target) return std::unexpected(target.error());
    archive_entry_copy_hardlink(entry, (staging / *target).c_str());
  } else if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    const auto checked = check_symlink_target(entry_path, *relative, target ? target : "");
    if (!checked) return std::unexpected(checked.error());
  }
  archive_entry_copy_pathname(entry, destination.c_str());
  // Permission bits only: set-user-ID, set-group-ID and sticky bits are not restored.
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

  if (!went_well(archive_write_header(writer, entry))) return std::unexpected(unpack_failure(entry_path, destination));
  if (archive_entry_size(entry) > 0) {
    auto copied = copy_data(reader, writer, entry_path, destination, stop);
    if (!copied) return copied;
  }
  if (!went_well(archive_write_finish_entry(writer))) return std::unexpected(unpack_failure(entry_path, destination));
  return {};
}

}  // namespace

std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> bytes,
                                                const std::filesystem::path& staging, std::stop_token stop) {
  if (const int fault = injected_fault(InstallStep::kUnpack)) return std::unexpected(base::os_error_text(fault));
  Reader reader(archive_read_new());
  Writer writer(archive_write_disk_new());
  if (!reader || !writer) return std::unexpected(base::os_error_text(ENOMEM));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), kExtractFlags);

  if (bytes.size() < 2 || bytes[0] != 0x1f || bytes[1] != 0x8b) return std::unexpected(std::string(kInvalidGzipHeader));
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(reader_message(reader.get()));
  // The reader would take a bare tar archive too, or gzip data it cannot decompress.
  if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
    return std::unexpected(std::string(kInvalidGzipHeader));

  for (;;) {
    if (stop.stop_requested()) return std::unexpected(std::string(kInstallStopped));
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (!went_well(r)) return std::unexpected(reader_message(reader.get()));
    auto unpacked = unpack_entry(reader.get(), writer.get(), entry, staging, stop);
    if (!unpacked) return unpacked;
  }
  // Directory permissions and times are set when the writer closes.
  if (!went_well(archive_write_close(writer.get()))) {
    const char* message = archive_error_string(writer.get());
    return std::unexpected(message ? message : unpack_failure("", staging));
  }
  return {};
}

}  // namespace kalvoren::update::install
