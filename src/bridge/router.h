#pragma once
// Authorises and routes each command call: the allow-list, the own commands, the channel fetch and
// the command namespaces.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/allow_list.h"
#include "bridge/runtime.h"

namespace kalvoren::bridge {

struct Call {
  std::string key;  // "app_info", "plugin:window|minimize"
  Payload args = Json::object();
  std::string window_label;
  OriginKind origin = OriginKind::Local;
  std::vector<std::pair<std::string, std::string>> headers;
};

class Router {
 public:
  Router(const AllowList& allow_list, std::map<std::string, OwnCommand, std::less<>> own_commands,
         Runtime& runtime);

  // Namespaces are looked up by name; the router does not own them.
  void add_namespace(CommandNamespace& ns);

  // Answers through `resolve` exactly once: at once for refusals and own commands, later (from
  // any thread) for namespace commands.
  void route(Call call, Resolver resolve);

 private:
  const AllowList& allow_list_;
  std::map<std::string, OwnCommand, std::less<>> own_commands_;
  std::map<std::string, CommandNamespace*, std::less<>> namespaces_;
  Runtime& runtime_;
};

}  // namespace kalvoren::bridge
