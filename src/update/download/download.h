#pragma once
// Downloading an offered update archive into memory, with progress events.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "update/verify/archive_hasher.h"
#include "update/net/http_client.h"
#include "update/download/progress_reporter.h"
#include "update/check/update_check.h"

namespace kalvoren::update {

struct DownloadOptions {
  std::optional<std::vector<Header>> headers;  // in place of the offer's
  std::optional<std::uint64_t> timeout;        // milliseconds, for the whole download
};

struct DownloadedArchive {
  std::vector<std::uint8_t> bytes;
  Blake2b512Digest digest{};  // of `bytes`, computed while they arrived
};

// The request's failure when the status is not 2xx:
// "`Download request failed with status: {code} {reason}`".
std::string status_failure(long status);

// GETs the offer's download URL with the offer's client settings and streams the body into one
// buffer, sized from Content-Length when there is one; such a buffer is asked to be backed by huge
// pages and, with more than two cores, is hashed on a thread of its own as it fills. A body may
// bring at most max_unannounced_body() bytes (transfer_limits.h), or its Content-Length if that is
// more: past that the download fails with kBodyError and its buffer is freed. Reports
// `Started` with the first piece, gathered `Progress` events and `Finished` after the last piece;
// a failure sends no `Finished`.
std::expected<DownloadedArchive, std::string> download_archive(const UpdateOffer& offer,
                                                               const DownloadOptions& options,
                                                               ProgressReporter& progress,
                                                               std::stop_token stop = {});

}  // namespace kalvoren::update
