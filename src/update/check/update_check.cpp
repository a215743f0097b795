/*
 * Carries one update check from the caller's arguments to a finished offer. Headers, timeout and
 * proxy become one set of request options, used for the endpoints in turn until one yields a
 * usable manifest; last_error carries the latest recorded failure out of that loop. The manifest
 * must then pass the version comparison and the rollout before a platform entry and the bundle
 * path are looked up, so an installation with nothing to install gets an empty outcome and not an
 * error about a missing platform.
 */
#include "update/check/update_check.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text.h"
#include "update/check/bundle_path.h"

namespace kalvoren::update {

namespace {

constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
constexpr std::string_view kDefaultAccept = "application/json";

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

std::expected<PlatformEntry, std::string> choose_entry(const ReleaseManifest& manifest,
                                                       const std::optional<std::string>& target,
                                                       const PlatformFacts& platform) {
  // Without a platforms object the single download serves whatever machine asks, and a requested
  // target is not looked at. The dereference needs download to be set whenever platforms is
  // absent.
  if (!manifest.platforms) return *manifest.download;
  const auto& platforms = *manifest.platforms;
  // An explicit target must match a key exactly; the fallback keys below are not tried for it.
  if (target) {
    if (const auto it = platforms.find(*target); it != platforms.end()) return it->second;
    return std::unexpected("the platform `" + *target + "` was not found in the response `platforms` object");
  }
  // The more specific key goes first: linux, x86_64 and app look for linux-x86_64-app, then
  // linux-x86_64.
  const std::string base = platform.os + "-" + platform.arch;
  const std::vector<std::string> keys{base + "-" + platform.bundle_type, base};
  for (const auto& key : keys)
    if (const auto it = platforms.find(key); it != platforms.end()) return it->second;
  return std::unexpected("None of the fallback platforms `" + quoted_list(keys) +
                         "` were found in the response `platforms` object");
}

}  // namespace

// Fixed at compile time: a build that is not for Apple reports linux, and one that is not for
// 64-bit ARM reports x86_64.
PlatformFacts this_platform() {
#if defined(__APPLE__)
  constexpr std::string_view os = "darwin";
#else
  constexpr std::string_view os = "linux";
#endif
#if defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#else
  constexpr std::string_view arch = "x86_64";
#endif
  return {std::string(os), std::string(arch), "app"};
}

std::string encode_version_text(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : version) {
    // Where char is signed, a byte from 0x80 up would be negative and index kHex out of bounds;
    // the cast prevents that.
    const auto c = static_cast<unsigned char>(ch);
    // A bare + in a query is often read as a space, so it is escaped too: 1.2.0+5 becomes
    // 1.2.0%2B5, from the high and low half of 0x2B.
    if (c < 0x20 || c >= 0x7f || c == '+') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string fill_placeholders(std::string url, std::string_view version_text, std::string_view target,
                              std::string_view arch, std::string_view bundle_type) {
  // A parsed URL keeps braces encoded in its path and literal in its query: both spellings occur.
  const std::array<std::pair<std::string_view, std::string_view>, 8> replacements{{
      {"%7B%7Bcurrent_version%7D%7D", version_text},
      {"%7B%7Btarget%7D%7D", target},
      {"%7B%7Barch%7D%7D", arch},
      {"%7B%7Bbundle_type%7D%7D", bundle_type},
      {"{{current_version}}", version_text},
      {"{{target}}", target},
      {"{{arch}}", arch},
      {"{{bundle_type}}", bundle_type},
  }};
  // With target linux and arch x86_64, /%7B%7Btarget%7D%7D?a={{arch}} becomes /linux?a=x86_64.
  for (const auto& [from, to] : replacements) base::replace_all(url, from, to);
  return url;
}

// With downgrades allowed, a different version is enough: 1.9.0 is an update for 2.0.0, which the
// > comparison would reject. An equal version is no update in either mode.
bool counts_as_update(const SemVer& offered, const SemVer& current, bool allow_downgrades) {
  return allow_downgrades ? offered != current : offered > current;
}

std::expected<CheckOutcome, std::string> check_for_update(const UpdaterSettings& settings,
                                                          const CheckArguments& arguments,
                                                          const CurrentRelease& current,
                                                          std::stop_token stop) {
  if (settings.endpoints.empty()) return std::unexpected(std::string(kNoEndpoints));

  RequestOptions options;
  for (const auto& header : arguments.headers) {
    if (auto valid = validate_header(header); !valid) return std::unexpected(valid.error());
    options.headers.push_back(header);
  }
  // The cap is applied before the signed cast, because a larger unsigned value would come out
  // negative.
  if (arguments.timeout) options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(
      std::min<std::uint64_t>(*arguments.timeout, INT64_MAX)));
  if (arguments.proxy) {
    auto proxy = parse_url(*arguments.proxy);
    if (!proxy) return std::unexpected(proxy.error());
    options.proxy = std::move(*proxy);
  }
  // Must be copied before the default Accept is appended below, since offer.headers is filled from
  // it.
  const std::vector<Header> given_headers = options.headers;
  if (std::ranges::none_of(options.headers, is_accept_header))
    options.headers.push_back({"Accept", std::string(kDefaultAccept)});
  options.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  options.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;

  // An absent target fills the URL placeholder with the bare os, such as linux. choose_entry
  // receives arguments.target itself, so there an absent target still leads to the os, arch and
  // bundle type keys.
  const std::string target = arguments.target.value_or(current.platform.os);
  const std::string version_text = encode_version_text(to_string(current.version));

  // Survives the loop only if no endpoint succeeds; a later failure replaces an earlier one.
  std::optional<std::string> last_error;
  std::optional<std::pair<Json, ReleaseManifest>> found;
  std::optional<ReleaseListComment> signed_by;
  for (const auto& endpoint : settings.endpoints) {
    auto url = parse_url(fill_placeholders(endpoint.text, version_text, target, current.platform.arch,
                                           current.platform.bundle_type));
    if (!url) return std::unexpected(url.error());
    if (options.proxy) {
      if (auto valid = validate_proxy(*options.proxy); !valid) return std::unexpected(valid.error());
    }
    auto response = http_get(*url, options, stop, kMaxManifestBytes);
    if (!response) {
      // A failed transfer normally moves on to the next endpoint, but after a stop request that
      // would only prolong a cancelled check.
      if (stop.stop_requested()) return std::unexpected(response.error());
      last_error = response.error();
      continue;
    }
    // Leaves last_error alone: if the endpoints all answer 404, the result is kNoValidRelease,
    // while a timeout followed by a 404 reports the timeout.
    if (response->status < 200 || response->status > 299) continue;
    std::optional<ReleaseListComment> signature;
    if (settings.require_signed_manifest) {
      // "No update" unsigned would let anyone on the way keep every user from hearing of a release.
      if (response->status == 204) {
        last_error = std::string(kListWithoutSignature);
        continue;
      }
      if (response->body_too_large) return std::unexpected(std::string(kBodyError));
      // Uses the URL with its placeholders filled, so the signature is looked up beside the list
      // actually fetched, and judges the raw body before any of it is parsed.
      auto accepted = accept_signed_list(*url, response->body, options, settings, current.list, stop);
      if (!accepted) {
        if (stop.stop_requested()) return std::unexpected(accepted.error());
        last_error = accepted.error();
        continue;
      }
      signature = std::move(*accepted);
    } else if (response->status == 204) {
      // Where no signature is required, a 204 is a final answer, and the remaining endpoints are
      // not asked.
      return CheckOutcome{};
    }
    auto parsed = response->body_too_large ? std::nullopt : parse_manifest_body(response->body);
    // A body that is too large or not JSON ends the whole check, whereas JSON that does not form a
    // manifest only costs this endpoint its turn.
    if (!parsed) return std::unexpected(std::string(kBodyError));
    Json raw = std::move(*parsed);
    auto manifest = read_release_manifest(raw);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    if (signature) {
      if (auto same = check_list_version(*signature, manifest->version); !same) {
        last_error = same.error();
        continue;
      }
    }
    // Drops what earlier endpoints reported; otherwise the test after the loop would fail a check
    // that has succeeded.
    last_error.reset();
    found.emplace(std::move(raw), std::move(*manifest));
    signed_by = std::move(signature);
    break;
  }
  if (last_error) return std::unexpected(*last_error);
  if (!found) return std::unexpected(std::string(kNoValidRelease));

  // Done before the version and rollout decisions, so a list that offers nothing here still raises
  // the time that later lists are measured against.
  if (signed_by) remember_accepted_list(*signed_by, current.list);

  // These refer into found, which is not read again, so the offer below can move their contents
  // out.
  auto& [raw, manifest] = *found;
  if (!counts_as_update(manifest.version, current.version, settings.allow_downgrades)) return CheckOutcome{};
  // Outside the rollout's share this installation sees nothing newer yet.
  if (manifest.rollout && !offered_by_rollout(*manifest.rollout, to_string(manifest.version))) return CheckOutcome{};
  auto entry = choose_entry(manifest, arguments.target, current.platform);
  if (!entry) return std::unexpected(entry.error());
  auto bundle = bundle_path(current.executable);
  if (!bundle) return std::unexpected(bundle.error());

  UpdateOffer offer;
  if (manifest.pub_date) {
    auto text = format_rfc3339(*manifest.pub_date);
    if (!text) return std::unexpected(text.error());
    offer.date_text = std::move(*text);
  }
  offer.current_version = to_string(current.version);
  offer.version = to_string(manifest.version);
  offer.date = manifest.pub_date;
  offer.body = std::move(manifest.notes);
  offer.raw_manifest = std::move(raw);
  offer.download_url = std::move(entry->url);
  offer.signature = std::move(entry->signature);
  offer.headers = given_headers;
  offer.proxy = options.proxy;
  offer.settings = settings;
  offer.bundle_path = std::move(*bundle);
  return offer;
}

Json check_result_json(std::int64_t rid, const UpdateOffer& offer) {
  Json result = Json::object();
  result["rid"] = rid;
  result["currentVersion"] = offer.current_version;
  result["version"] = offer.version;
  // A missing date or body becomes an explicit null, so the page finds the same keys in each
  // result.
  result["date"] = offer.date_text ? Json(*offer.date_text) : Json(nullptr);
  result["body"] = offer.body ? Json(*offer.body) : Json(nullptr);
  result["rawJson"] = offer.raw_manifest;
  return result;
}

}  // namespace kalvoren::update
