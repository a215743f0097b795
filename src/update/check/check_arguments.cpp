/*
 * Turns the JSON arguments of a check call into typed values. The arguments are read one after
 * another, headers first and target last, and the first wrong one ends the reading with its error,
 * so a caller gets a complete result or none.
 */
#include "update/check/check_arguments.h"

#include "bridge/arguments.h"

namespace kalvoren::update {

namespace {
constexpr std::string_view kCommand = "check";
}  // namespace

std::expected<std::vector<Header>, std::string> read_header_pairs(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence of [name, value] pairs"));
  std::vector<Header> headers;
  for (const auto& pair : v) {
    if (!pair.is_array()) return std::unexpected(invalid_type(pair, "a [name, value] pair"));
    // Must come before the parts are indexed below: ["Accept"] stops here with length 1, so
    // pair[1] is not reached.
    if (pair.size() != 2)
      return std::unexpected("invalid length " + std::to_string(pair.size()) + ", expected a [name, value] pair");
    for (const auto& part : pair)
      if (!part.is_string()) return std::unexpected(invalid_type(part, "a string"));
    headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return headers;
}

std::expected<CheckArguments, std::string> parse_check_arguments(const bridge::Payload& args) {
  const bridge::Arguments arguments(args, kCommand);
  CheckArguments out;
  if (const Json& headers = arguments.value("headers"); !headers.is_null()) {
    auto read = read_header_pairs(headers);
    // read_header_pairs knows only the shape of the value, so the argument and command names are
    // put around its reason here.
    if (!read) return std::unexpected(bridge::invalid_args("headers", kCommand, read.error()));
    out.headers = std::move(*read);
  }
  auto timeout = arguments.optional_unsigned("timeout");
  if (!timeout) return std::unexpected(timeout.error());
  out.timeout = *timeout;
  auto proxy = arguments.optional_string("proxy");
  if (!proxy) return std::unexpected(proxy.error());
  out.proxy = std::move(*proxy);
  auto target = arguments.optional_string("target");
  if (!target) return std::unexpected(target.error());
  out.target = std::move(*target);
  return out;
}

}  // namespace kalvoren::update
