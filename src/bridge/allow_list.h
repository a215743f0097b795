#pragma once
// Permission data: per command namespace, named permissions that allow commands, and a "default"
// set; and the resolved allow-list that decides what a page may call.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kalvoren::bridge {

enum class OriginKind { Local, Remote };

struct Permission {
  std::string name;                   // "allow-close", "default"
  std::vector<std::string> commands;  // commands it allows
};

struct NamespaceManifest {
  std::string ns;  // "window", "updater", ...
  std::vector<Permission> permissions;
};

struct Grant {
  OriginKind origin = OriginKind::Local;
  std::vector<std::string> windows;  // window label patterns ("*" matches any run of characters)
};

class AllowList {
 public:
  AllowList() = default;
  explicit AllowList(std::map<std::string, std::vector<Grant>, std::less<>> entries)
      : entries_(std::move(entries)) {}

  // True when a grant of the command key matches the origin kind and the window label.
  bool allows(std::string_view key, OriginKind origin, std::string_view window_label) const;

  const std::map<std::string, std::vector<Grant>, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> entries_;
};

// Manifests of the built-in namespaces and of the plugins "updater" and "process".
std::vector<NamespaceManifest> permission_manifests();

// The permission identifiers that the application is granted.
std::vector<std::string> granted_permissions();

// Resolves identifiers ("core:default", "updater:default", "core:window:allow-close") against the
// manifests into "plugin:{ns}|{command}" keys, each granted to local content in windows "main".
AllowList resolve_allow_list(const std::vector<NamespaceManifest>& manifests,
                             const std::vector<std::string>& granted);

// Glob match of a window label against a pattern.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace kalvoren::bridge
