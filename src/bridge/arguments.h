#pragma once
// Reading a command's arguments from its JSON object, with the bridge's error texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.h"

namespace kalvoren::bridge {

// "invalid args `{argument}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view argument, std::string_view command,
                         std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);

class Arguments {
 public:
  Arguments(const Payload& payload, std::string_view command);

  // A present value that is null counts as absent.
  std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_bool(std::string_view key) const;
  std::expected<std::uint32_t, std::string> required_u32(std::string_view key) const;
  std::expected<std::string, std::string> required_string(std::string_view key) const;

  // The raw value, or null when absent.
  const Json& value(std::string_view key) const;
  std::string_view command() const { return command_; }

 private:
  const Json* object_ = nullptr;
  std::string_view command_;
};

// How a JSON value is described in an "invalid type" reason: `string "x"`, `integer 5`, ...
std::string describe_json(const Json& value);

}  // namespace kalvoren::bridge
