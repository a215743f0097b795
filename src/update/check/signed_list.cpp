/*
 * Decides whether a fetched release list may be used, by fetching a signature from a URL derived
 * from the list's own and verifying the list bytes with it. The signature's comment then supplies
 * the times and the version that the further checks compare. accept_signed_list comes first and
 * needs no parsed list; check_list_version follows once the offered version has been read, and
 * remember_accepted_list comes last, so that a refused list leaves no trace in the memory file
 * that the next acceptance reads.
 */
#include "update/check/signed_list.h"

#include <chrono>
#include <cstdio>
#include <span>

#include "base/package_info.h"
#include "update/check/release_list_memory.h"
#include "update/verify/release_list_signature.h"
#include "update/verify/update_verification.h"

namespace kalvoren::update {

namespace {

constexpr std::string_view kSignatureSuffix = ".minisig";
constexpr std::string_view kOlderThanSeen = "the release list is older than one already seen";

// "2026-12-18T07:00:00Z"
std::string utc_text(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  // Rounding down to whole days keeps the time of day between 0 and 24 hours even before 1970: -1
  // second gives 1969-12-31 and 23:59:59.
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::expected<Url, std::string> list_signature_url(const Url& list) {
  std::string text = list.text;
  const auto authority = text.find("://");
  const auto path_end = text.find_first_of("?#", authority == std::string::npos ? 0 : authority + 3);
  text.insert(path_end == std::string::npos ? text.size() : path_end, kSignatureSuffix);
  return parse_url(text);
}

std::expected<ReleaseListComment, std::string> accept_signed_list(const Url& list_url, std::string_view list_bytes,
                                                                  const RequestOptions& options,
                                                                  const UpdaterSettings& settings,
                                                                  const ListTrust& trust, std::stop_token stop) {
  auto url = list_signature_url(list_url);
  if (!url) return std::unexpected(url.error());
  auto response = http_get(*url, options, stop, kMaxListSignatureBytes);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299 || response->status == 204)
    return std::unexpected(std::string(kListWithoutSignature));

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(list_bytes.data()),
                                            list_bytes.size());
  // The signature covers the bytes as they were served, so list_bytes must be the untouched
  // response body; the same JSON written out again could differ. The comment's times are read only
  // after this has passed.
  auto comment = verify_release_list(settings.pubkey, response->body, bytes, base::kIdentifier);
  if (!comment) return std::unexpected(comment.error());

  // Both limits are inclusive. With now at 1000, a timestamp of 1300 passes and 1301 is refused;
  // an expiry of 1000 passes and 999 is refused.
  const std::int64_t now = trust.now.value_or(system_now());
  if (comment->timestamp > now + kListClockSkewSeconds)
    return std::unexpected("the release list is not valid yet: it was signed at " + utc_text(comment->timestamp) +
                           ", later than this computer's clock allows");
  if (now > comment->expires) return std::unexpected("the release list expired at " + utc_text(comment->expires));
  // With no remembered time there is nothing to compare, and the list passes.
  if (const auto seen = recall_newest_list_time(trust.memory_file); seen && comment->timestamp < *seen)
    return std::unexpected(std::string(kOlderThanSeen));
  return comment;
}

std::expected<void, std::string> check_list_version(const ReleaseListComment& comment, const SemVer& offered) {
  const std::string version = to_string(offered);
  if (signed_version_matches(comment.version, version)) return {};
  return std::unexpected("the release list is signed for version " + comment.version + " but offers version " +
                         version);
}

void remember_accepted_list(const ReleaseListComment& comment, const ListTrust& trust) {
  if (trust.memory_file.empty()) return;
  if (auto kept = remember_newest_list_time(trust.memory_file, comment.timestamp); !kept)
    std::fprintf(stderr, "kalvoren: the release list's time is not kept: %s\n", kept.error().c_str());
}

}  // namespace kalvoren::update
