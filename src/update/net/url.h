#pragma once
// Absolute URLs, checked when they are read, with failure texts in the style of the web's URL
// rules ("relative URL without a base").
#include <expected>
#include <string>
#include <string_view>

namespace kalvoren::update {

struct Url {
  std::string text;    // the normalised form, as requests are sent to it
  std::string scheme;  // lower case
  std::string host;

  bool operator==(const Url&) const = default;
};

std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace kalvoren::update
