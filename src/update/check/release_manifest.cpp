/*
 * Turns a response body into a checked release manifest. parse_manifest_body makes JSON of the
 * bytes, and read_release_manifest then goes through its members once, storing what it knows and
 * passing over other names. What depends on several members, such as whether a top-level download
 * is needed, is decided after that pass, because members may come in whatever order.
 */
#include "update/check/release_manifest.h"

#include "base/json_depth.h"
#include "update/net/url.h"

namespace kalvoren::update {

namespace {

// These two are for the top-level fields, when absent or null; a platform entry without one of
// them is reported through missing() instead.
constexpr std::string_view kUrlNotSet = "the `url` field was not set on the updater response";
constexpr std::string_view kSignatureNotSet = "the `signature` field was not set on the updater response";

std::string missing(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// A text or null; anything else is the wrong type.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& v) {
  // Null is a success holding an empty optional, so callers test two layers: the outer for a wrong
  // type, the inner for a text being there.
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string or null"));
  return v.get<std::string>();
}

std::expected<PlatformEntry, std::string> read_entry(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a platform entry object"));
  std::optional<std::string> url, signature;
  for (const auto& [key, value] : v.items()) {
    // Other members of an entry are ignored, so a manifest may carry more than is read here.
    if (key != "url" && key != "signature") continue;
    if (!value.is_string()) return std::unexpected(invalid_type(value, key == "url" ? "a URL string" : "a string"));
    if (key == "url") {
      auto parsed = parse_url(value.get_ref<const std::string&>());
      if (!parsed) return std::unexpected(parsed.error());
      url = std::move(parsed->text);
    } else {
      signature = value.get<std::string>();
    }
  }
  if (!url) return std::unexpected(missing("url"));
  if (!signature) return std::unexpected(missing("signature"));
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

}  // namespace

std::expected<ReleaseManifest, std::string> read_release_manifest(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a release manifest object"));
  ReleaseManifest m;
  bool has_version = false;
  std::optional<std::string> url, signature;
  // Fields are taken in the order the server wrote them, so the first fault is the one reported.
  for (const auto& [key, field] : value.items()) {
    if (key == "version" || key == "name") {
      // "name" is a second spelling of "version", so a manifest with both is refused, in either
      // order and even when they agree.
      if (has_version) return std::unexpected("duplicate field `version`");
      if (!field.is_string()) return std::unexpected(invalid_type(field, "a version string"));
      // A view into the JSON value, so dropping the prefix copies nothing: "vv1.2.0" is parsed as
      // "1.2.0", and "v" alone reaches parse_semver as an empty text.
      std::string_view text = field.get_ref<const std::string&>();
      while (text.starts_with('v')) text.remove_prefix(1);
      auto version = parse_semver(text);
      if (!version) return std::unexpected(version.error());
      m.version = std::move(*version);
      has_version = true;
    } else if (key == "notes") {
      auto notes = optional_text(field);
      if (!notes) return std::unexpected(notes.error());
      m.notes = std::move(*notes);
    } else if (key == "pub_date") {
      auto text = optional_text(field);
      if (!text) return std::unexpected(text.error());
      if (*text) {
        auto date = parse_rfc3339(**text);
        if (!date) return std::unexpected("invalid value for `pub_date`: " + date.error());
        m.pub_date = *date;
      }
    } else if (key == "platforms") {
      // Null counts as absent and leaves the manifest in its dynamic form, which then needs the
      // top-level url and signature. An empty object does not: it is a static manifest with no
      // entries.
      if (field.is_null()) continue;
      if (!field.is_object()) return std::unexpected(invalid_type(field, "a map of platform entries"));
      std::map<std::string, PlatformEntry> platforms;
      for (const auto& [platform, entry] : field.items()) {
        // One entry that cannot be read fails the whole manifest, even if it is for a platform
        // other than this machine's.
        auto read = read_entry(entry);
        if (!read) return std::unexpected(read.error());
        platforms.insert_or_assign(platform, std::move(*read));
      }
      m.platforms = std::move(platforms);
    } else if (key == "rollout") {
      if (field.is_null()) continue;
      auto rollout = read_rollout(field);
      if (!rollout) return std::unexpected(rollout.error());
      m.rollout = *rollout;
    } else if (key == "url" || key == "signature") {
      // Only the type is checked here. The url is not parsed yet, as a "platforms" member may
      // still follow, and in that form the top-level url goes unused.
      auto text = optional_text(field);
      if (!text) return std::unexpected(text.error());
      (key == "url" ? url : signature) = std::move(*text);
    }
  }
  if (!has_version) return std::unexpected(missing("version"));
  if (!m.platforms) {
    // Dynamic form: one download for every machine.
    if (!url) return std::unexpected(std::string(kUrlNotSet));
    if (!signature) return std::unexpected(std::string(kSignatureNotSet));
    // From here on the manifest is dynamic, so a bad url is a failure of the whole manifest.
    auto parsed = parse_url(*url);
    if (!parsed) return std::unexpected(parsed.error());
    m.download = PlatformEntry{std::move(parsed->text), std::move(*signature)};
  }
  return m;
}

std::optional<Json> parse_manifest_body(std::string_view body) {
  if (!base::json_depth_within(body)) return std::nullopt;
  // No callback and no exceptions: a syntax error gives a discarded value, which the next line
  // turns into nothing.
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace kalvoren::update
