// Any JSON value that a server may send is read without crashing; an accepted manifest holds
// one download per entry and its version text reads back as the same version.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kalvoren::update::Json;
  const auto value = Json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  const auto manifest = kalvoren::update::read_release_manifest(value);
  if (!manifest) return 0;
  if (manifest->platforms.has_value() == manifest->download.has_value()) std::abort();
  const auto version = kalvoren::update::parse_semver(kalvoren::update::to_string(manifest->version));
  if (!version || *version != manifest->version) std::abort();
  return 0;
}
