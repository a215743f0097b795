#pragma once
// A release list is taken only with its signature: fetched beside it, checked against the
// configured key, current by its own times, and no older than the newest list accepted before.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "update/check/updater_settings.h"
#include "update/net/http_client.h"
#include "update/verify/release_list_comment.h"
#include "update/verify/semver.h"

namespace kalvoren::update {

// How signed lists are judged on this installation.
struct ListTrust {
  std::filesystem::path memory_file;  // see release_list_memory.h; empty: nothing is kept
  std::optional<std::int64_t> now;    // seconds since 1970; none: the system clock
};

// A list signed this far ahead of the local clock still counts: clocks of publishers and users
// differ by a little.
inline constexpr std::int64_t kListClockSkewSeconds = 300;

// Where a list's signature is served: its URL with ".minisig" after the path, the query kept.
std::expected<Url, std::string> list_signature_url(const Url& list);

// No signature where the list's should be (not found, or no answer with a body).
inline constexpr std::string_view kListWithoutSignature = "the release list has no signature";

// A signature file is a few hundred bytes: the rest of a longer answer is not read.
inline constexpr std::size_t kMaxListSignatureBytes = 4096;

// Fetches the signature of the list at `list_url` through the client settings of the list's own
// request, verifies `list_bytes` with it and judges its times: not signed beyond the skew ahead of
// now, not expired (now past `expires`), not signed before the remembered newest time (the same
// time again is the same list, accepted). Times are compared with times: a clock set back cannot
// make an accepted list older. The error is the check's.
std::expected<ReleaseListComment, std::string> accept_signed_list(const Url& list_url, std::string_view list_bytes,
                                                                  const RequestOptions& options,
                                                                  const UpdaterSettings& settings,
                                                                  const ListTrust& trust, std::stop_token stop);

// The version the list offers must be the one its signature names.
std::expected<void, std::string> check_list_version(const ReleaseListComment& comment, const SemVer& offered);

// Remembers an accepted list's signing time. A failure to write costs only the memory, never the
// check: it is reported on standard error.
void remember_accepted_list(const ReleaseListComment& comment, const ListTrust& trust);

}  // namespace kalvoren::update
