#pragma once
// The release manifest that an update endpoint answers with.
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "update/check/json_value.h"
#include "update/check/rfc3339.h"
#include "update/check/rollout.h"
#include "update/verify/semver.h"

namespace kalvoren::update {

struct PlatformEntry {
  std::string url;  // normalised URL text
  std::string signature;

  bool operator==(const PlatformEntry&) const = default;
};

struct ReleaseManifest {
  SemVer version;  // leading "v"s removed
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Static form: entries by platform key. Dynamic form (none): `download` serves every machine.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> download;
  std::optional<Rollout> rollout;  // none: offered to every installation
};

// Reads a parsed value, so no failure text carries a line or column.
std::expected<ReleaseManifest, std::string> read_release_manifest(const Json& value);

// A response body as JSON: nothing when it is not JSON or nests deeper than base::kMaxJsonDepth
// (the JSON library copies and writes values recursively, so depth must be bounded before).
std::optional<Json> parse_manifest_body(std::string_view body);

}  // namespace kalvoren::update
