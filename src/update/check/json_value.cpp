/*
 * Builds the failure texts for JSON that has the wrong type or that the library refuses.
 */
#include "update/check/json_value.h"

#include "bridge/arguments.h"

namespace kalvoren::update {

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + bridge::describe_json(found) + ", expected " + std::string(expected);
}

std::string json_error_text(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    // "[json.exception.type_error.302] type must be string" becomes "type must be string"; a text
    // without "] " is kept whole.
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace kalvoren::update
