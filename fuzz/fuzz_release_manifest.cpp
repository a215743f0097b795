// Any JSON value that a server may send is read without crashing; an accepted manifest holds
// one download per entry and its version text reads back as the same version. An accepted
// manifest then goes the way of an offered update: copied into the check result and written out
// for the page, so that nesting which only hurts a copy or a dump is found too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "update/check/release_manifest.h"
#include "update/check/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvoren::update;
  const std::string body(reinterpret_cast<const char*>(data), size);
  // The same parse as the update check's on a response body.
  auto parsed = parse_manifest_body(body);
  if (!parsed) return 0;
  Json value = std::move(*parsed);
  const auto manifest = read_release_manifest(value);
  if (!manifest) return 0;
  if (manifest->platforms.has_value() == manifest->download.has_value()) std::abort();
  const auto version = parse_semver(to_string(manifest->version));
  if (!version || *version != manifest->version) std::abort();

  UpdateOffer offer;
  offer.current_version = "0.1.0";
  offer.version = to_string(manifest->version);
  offer.body = manifest->notes;
  if (manifest->pub_date) {
    auto text = format_rfc3339(*manifest->pub_date);
    if (text) offer.date_text = std::move(*text);
  }
  offer.raw_manifest = std::move(value);
  const Json result = check_result_json(1, offer);
  // The page gets the manifest back as the server wrote it.
  const Json back = Json::parse(result.dump(), nullptr, false);
  if (back.is_discarded() || back.at("rawJson") != offer.raw_manifest) std::abort();
  return 0;
}
