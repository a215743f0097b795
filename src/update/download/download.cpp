#include "update/download/download.h"

#include <algorithm>
#include <bit>
#include <thread>

#include "update/download/background_hasher.h"
#include "update/net/http_status.h"
#include "update/download/huge_pages.h"
#include "update/net/transfer_limits.h"

namespace kalvoren::update {

namespace {

constexpr std::string_view kDefaultAccept = "application/octet-stream";
// A Content-Length is the server's word: memory is set aside for at most this much up front, and
// the buffer grows past it only as bytes really arrive.
constexpr std::uint64_t kMaxReservation = std::uint64_t{1} << 30;
// From this size on, the body is hashed on a thread of its own while it arrives, when there is a
// core to spare for it: on two cores the page's rendering needs the other one, and a 200 MB
// download from the page slowed its frames clearly more with the second thread than without.
constexpr std::size_t kBackgroundHashing = 1 << 20;
bool spare_core() {
  static const bool spare = std::thread::hardware_concurrency() > 2;
  return spare;
}

// Makes room for `more` bytes beyond what was reserved. Capacities are powers of two up to the
// limit: a move holds the old buffer and the new one's copy at once, and with the last move from
// half the limit to the limit that peak stays at the limit.
void make_room(std::vector<std::uint8_t>& bytes, std::size_t more, std::uint64_t limit) {
  const std::size_t needed = bytes.size() + more;
  if (needed <= bytes.capacity()) return;
  constexpr std::size_t kFirst = 64 * 1024;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::bit_ceil(std::max(needed, kFirst)), limit)));
}

}  // namespace

std::string status_failure(long status) {
  const auto reason = reason_phrase(status);
  return "`Download request failed with status: " + std::to_string(status) + " " +
         std::string(reason.value_or("<unknown status code>")) + "`";
}

std::expected<DownloadedArchive, std::string> download_archive(const UpdateOffer& offer,
                                                               const DownloadOptions& options,
                                                               ProgressReporter& progress,
                                                               std::stop_token stop) {
  RequestOptions request;
  for (const Header& header : options.headers ? *options.headers : offer.headers) {
    if (auto valid = validate_header(header); !valid) return std::unexpected(valid.error());
    request.headers.push_back(header);
  }
  if (std::ranges::none_of(request.headers, is_accept_header))
    request.headers.push_back({"Accept", std::string(kDefaultAccept)});
  if (options.timeout)
    request.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*options.timeout, INT64_MAX)));
  if (offer.proxy) {
    if (auto valid = validate_proxy(*offer.proxy); !valid) return std::unexpected(valid.error());
    request.proxy = offer.proxy;
  }
  request.accept_invalid_certs = offer.settings.dangerous_accept_invalid_certs;
  request.accept_invalid_hostnames = offer.settings.dangerous_accept_invalid_hostnames;
  auto url = parse_url(offer.download_url);
  if (!url) return std::unexpected(url.error());

  DownloadedArchive archive;
  ArchiveHasher hasher;
  std::optional<BackgroundHasher> background;  // only while the buffer cannot move
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> refused;
  const std::uint64_t unannounced_limit = max_unannounced_body();
  bool too_large = false;
  bool first = true;
  const ResponseReceiver receiver{
      .head = [&](const ResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
          refused = status_failure(head.status);
          return false;
        }
        content_length = head.content_length;
        if (content_length) {
          archive.bytes.reserve(std::min(*content_length, kMaxReservation));
          advise_huge_pages(archive.bytes.data(), archive.bytes.capacity());
          if (archive.bytes.capacity() >= kBackgroundHashing && spare_core())
            background.emplace(archive.bytes.data());
        }
        return true;
      },
      .piece = [&](std::span<const std::uint8_t> piece) {
        if (first) {
          progress.started(content_length);
          first = false;
        }
        auto& bytes = archive.bytes;
        // A server that never ends the body must not grow us without bound. libcurl holds a body to
        // its Content-Length, unless the body comes in chunks as well, when the chunks decide: a
        // length covers at most itself, and past it the limit holds as if none had been given.
        const std::uint64_t allowed = std::max(content_length.value_or(0), unannounced_limit);
        if (piece.size() > allowed - bytes.size()) {
          too_large = true;
          return false;
        }
        if (background && piece.size() > bytes.capacity() - bytes.size()) {
          // More than was announced: the buffer is about to move, so the rest is hashed here.
          hasher = background->finish(bytes.size());
          background.reset();
        }
        make_room(bytes, piece.size(), allowed);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        if (background)
          background->ready(bytes.size());
        else
          hasher.add(piece);
        progress.received(piece.size());
        return true;
      }};
  auto head = http_stream(*url, request, receiver, stop);
  if (!head) return std::unexpected(head.error());
  if (refused) return std::unexpected(*refused);
  if (too_large) return std::unexpected(std::string(kBodyError));  // the buffer goes with `archive`
  progress.finished();
  if (background) hasher = background->finish(archive.bytes.size());
  archive.digest = hasher.digest();
  return archive;
}

}  // namespace kalvoren::update
