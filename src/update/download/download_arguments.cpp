/*
 * Turns the JSON arguments of the download and install commands into typed structs. Both parsers
 * wrap the payload in bridge::Arguments, read one field after another and return the first
 * failure, so the order of the reads decides which error a call with several mistakes gets.
 * Nothing is started here.
 */
#include "update/download/download_arguments.h"

#include "bridge/arguments.h"
#include "update/check/check_arguments.h"

namespace kalvoren::update {

namespace {

// Drops the flag's value and keeps only the error, so a wrongly typed flag still fails the
// command.
std::expected<void, std::string> check_restart_flag(const bridge::Arguments& arguments) {
  auto restart = arguments.optional_bool("restartAfterInstall");
  if (!restart) return std::unexpected(restart.error());
  return {};
}

}  // namespace

std::expected<DownloadArguments, std::string> parse_download_arguments(const bridge::Payload& args,
                                                                       std::string_view command) {
  const bridge::Arguments arguments(args, command);
  DownloadArguments out;
  auto rid = arguments.required_u32("rid");
  if (!rid) return std::unexpected(rid.error());
  out.rid = *rid;
  auto on_event = arguments.required_string("onEvent");
  if (!on_event) return std::unexpected(on_event.error());
  out.on_event = std::move(*on_event);
  // Null leaves out.headers unset, which keeps "not given" distinct from a list that was given.
  if (const Json& headers = arguments.value("headers"); !headers.is_null()) {
    auto read = read_header_pairs(headers);
    // read_header_pairs reports only what is wrong; the argument and command names are added here.
    if (!read) return std::unexpected(bridge::invalid_args("headers", command, read.error()));
    out.headers = std::move(*read);
  }
  auto timeout = arguments.optional_unsigned("timeout");
  if (!timeout) return std::unexpected(timeout.error());
  out.timeout = *timeout;
  // Of the commands parsed here, plain `download` is the one whose restart flag is not looked at.
  if (command == "download_and_install") {
    if (auto restart = check_restart_flag(arguments); !restart) return std::unexpected(restart.error());
  }
  return out;
}

std::expected<InstallArguments, std::string> parse_install_arguments(const bridge::Payload& args) {
  const bridge::Arguments arguments(args, "install");
  auto update_rid = arguments.required_u32("updateRid");
  if (!update_rid) return std::unexpected(update_rid.error());
  auto bytes_rid = arguments.required_u32("bytesRid");
  if (!bytes_rid) return std::unexpected(bytes_rid.error());
  if (auto restart = check_restart_flag(arguments); !restart) return std::unexpected(restart.error());
  return InstallArguments{*update_rid, *bytes_rid};
}

}  // namespace kalvoren::update
