#pragma once
// A command call as the native half sees it, and its outcome.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kalvoren::bridge {

using Bytes = std::vector<std::uint8_t>;

// Member order is part of several answers' contracts, so JSON keeps insertion order.
using Json = nlohmann::ordered_json;

// A JSON value or raw bytes: the arguments of a call, and its result.
using Payload = std::variant<Json, Bytes>;

// The result, or the error's text, which the page receives as a plain string.
using CommandResult = std::expected<Payload, std::string>;

struct Invocation {
  std::string command;       // own command name, or the command name within its namespace
  Payload args = Json::object();
  std::string window_label;  // the calling page's window
};

// Answers a call exactly once, from any thread.
using Resolver = std::function<void(CommandResult)>;


}  // namespace kalvoren::bridge
