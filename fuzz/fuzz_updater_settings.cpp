// The settings reader takes any text without crashing and refuses what it cannot use.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/check/updater_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto settings = kalvoren::update::read_updater_settings(input);
  if (settings && !settings->dangerous_insecure_transport_protocol)
    for (const auto& endpoint : settings->endpoints)
      if (endpoint.scheme != "https") std::abort();
  return 0;
}
