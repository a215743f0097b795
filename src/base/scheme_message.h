#pragma once
// Requests and responses of the custom URL schemes, as plain values: the backend translates them
// from and to its web view's objects.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvoren::base {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header lookup.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct SchemeRequest {
  std::string url;
  std::string method = "GET";
  Headers headers;
  std::vector<std::uint8_t> body;
  std::string window_label;  // the window whose web view sent it
};

struct SchemeResponse {
  int status = 200;
  Headers headers;  // Content-Type is one of them
  std::vector<std::uint8_t> body;
};

}  // namespace kalvoren::base
