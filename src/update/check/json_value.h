#pragma once
// Helpers for reading typed fields out of JSON values with readable failure texts.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kalvoren::update {

// Member order is kept: the raw manifest goes back to the page as it came.
using Json = nlohmann::ordered_json;

// "invalid type: string \"x\", expected a boolean"
std::string invalid_type(const Json& found, std::string_view expected);

// A library exception's text without its "[json.exception...] " prefix.
std::string json_error_text(const std::exception& error);

}  // namespace kalvoren::update
