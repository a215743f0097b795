/*
 * Reads typed arguments out of a command's JSON payload and words the errors for those that do not
 * fit. Arguments points at the payload's object instead of copying it, so the payload must outlive
 * it. The getters fetch through value, which yields null for an absent key; the optional ones turn
 * that into nullopt, the required ones into a missing-key error. Failures are returned as text,
 * not thrown.
 */
#include "bridge/arguments.h"

#include <limits>

namespace kalvoren::bridge {

namespace {
// Static, so that value can return a reference that outlives the call when there is no entry to
// refer to.
const Json& null_json() {
  static const Json null;
  return null;
}
}  // namespace

std::string invalid_args(std::string_view argument, std::string_view command,
                         std::string_view reason) {
  return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // dump keeps the quotes and escapes, so the text abc appears as string "abc".
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// A payload that is not JSON, or is JSON but not an object, is no error here: every key then reads
// as absent.
Arguments::Arguments(const Payload& payload, std::string_view command) : command_(command) {
  if (const Json* json = std::get_if<Json>(&payload); json && json->is_object()) object_ = json;
}

// An absent key and an explicit null look the same to the getters.
const Json& Arguments::value(std::string_view key) const {
  if (!object_) return null_json();
  const auto it = object_->find(std::string(key));
  return it == object_->end() ? null_json() : *it;
}

std::expected<std::optional<std::string>, std::string> Arguments::optional_string(
    std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string())
    return std::unexpected(invalid_args(key, command_, "invalid type: " + describe_json(v) + ", expected a string"));
  return v.get<std::string>();
}

std::expected<std::optional<std::uint64_t>, std::string> Arguments::optional_unsigned(
    std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Catches non-negative values stored as signed, as happens when the JSON is built from a signed
  // integer in code. Both -1 and 1.0 end in the error below.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return std::unexpected(invalid_args(key, command_, "invalid type: " + describe_json(v) + ", expected u64"));
}

std::expected<std::optional<bool>, std::string> Arguments::optional_bool(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean())
    return std::unexpected(invalid_args(key, command_, "invalid type: " + describe_json(v) + ", expected a boolean"));
  return v.get<bool>();
}

std::expected<std::uint32_t, std::string> Arguments::required_u32(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::unexpected(missing_key(command_, key));
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax)
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  // 4294967295 is accepted; 4294967296 fails both range tests and is reported as an invalid type,
  // just like -1.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMax)
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  return std::unexpected(invalid_args(key, command_, "invalid type: " + describe_json(v) + ", expected u32"));
}

// An empty string counts as present and is returned; only null or an absent key is missing.
std::expected<std::string, std::string> Arguments::required_string(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::unexpected(missing_key(command_, key));
  if (!v.is_string())
    return std::unexpected(invalid_args(key, command_, "invalid type: " + describe_json(v) + ", expected a string"));
  return v.get<std::string>();
}

}  // namespace kalvoren::bridge
