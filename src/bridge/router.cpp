/*
 * Decides where a call goes: to the channel store, to one of the program's own commands or to a
 * namespace. The allow-list is consulted first for every plugin key except the channel fetch and
 * for every other key from a remote origin, so a refused call does not reveal whether its command
 * exists.
 */
#include "bridge/router.h"

#include "bridge/bridge_script.h"
#include "bridge/channel.h"

namespace kalvoren::bridge {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Router::Router(const AllowList& allow_list, std::map<std::string, OwnCommand, std::less<>> own,
               Runtime& runtime)
    : allow_list_(allow_list), own_commands_(std::move(own)), runtime_(runtime) {}

// Only a pointer is kept, so the namespace must outlive its use here. A second one with the same
// name replaces the first.
void Router::add_namespace(CommandNamespace& ns) { namespaces_[std::string(ns.name())] = &ns; }

void Router::route(Call call, Resolver resolve) {
  constexpr std::string_view kPluginPrefix = "plugin:";
  const bool is_plugin = call.key.starts_with(kPluginPrefix);
  const bool is_fetch = call.key == kChannelFetchCommand;

  if (!is_fetch && (is_plugin || call.origin == OriginKind::Remote) &&
      !allow_list_.allows(call.key, call.origin, call.window_label))
    return resolve(std::unexpected("Command " + call.key + " not allowed by ACL"));

  // Served before the prefix is split, since this key starts with "plugin:" too.
  if (is_fetch) {
    const auto store = runtime_.channel_data(call.window_label);
    if (!store) return resolve(std::unexpected(std::string(kWindowNotFound)));
    return resolve(fetch_channel_data(*store, call.headers));
  }

  if (!is_plugin) {
    const auto own = own_commands_.find(call.key);
    if (own == own_commands_.end()) return resolve(std::unexpected(command_not_found(call.key)));
    CallContext context{runtime_, std::move(call.headers)};
    // An own command returns its result, so the call is answered before route returns.
    return resolve(own->second(context, {call.key, std::move(call.args), call.window_label}));
  }

  const std::string_view rest = std::string_view(call.key).substr(kPluginPrefix.size());
  // "plugin:app|version" gives namespace "app" and command "version"; without a bar the whole rest
  // is the namespace and the command is empty.
  const auto bar = rest.find('|');
  const std::string_view ns_name = rest.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
  const auto ns = namespaces_.find(ns_name);
  if (ns == namespaces_.end())
    return resolve(std::unexpected("plugin " + std::string(ns_name) + " not found"));
  CallContext context{runtime_, std::move(call.headers)};
  // The resolver is handed over, so the namespace must answer and may do so later.
  ns->second->invoke(context, {std::string(command), std::move(call.args), call.window_label},
                     std::move(resolve));
}

}  // namespace kalvoren::bridge
