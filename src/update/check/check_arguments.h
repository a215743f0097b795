#pragma once
// The arguments of `plugin:updater|check`, all optional.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command.h"
#include "update/net/http_client.h"
#include "update/check/json_value.h"

namespace kalvoren::update {

struct CheckArguments {
  std::vector<Header> headers{};          // checked when the check starts
  std::optional<std::uint64_t> timeout{}; // milliseconds, for each manifest request
  std::optional<std::string> proxy{};     // URL text, parsed when the check starts
  std::optional<std::string> target{};    // replaces `{{target}}` and the platform keys
};

// A `headers` argument: a list of [name, value] pairs of strings; the reason when it is not one.
std::expected<std::vector<Header>, std::string> read_header_pairs(const Json& value);

// From the call's arguments (a JSON object). A missing or null argument is absent; a wrong type
// fails with "invalid args `{argument}` for command `check`: {reason}".
std::expected<CheckArguments, std::string> parse_check_arguments(const bridge::Payload& args);

}  // namespace kalvoren::update
