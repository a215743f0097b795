/*
 * Turns permission identifiers into a table of callable commands and answers whether a page may
 * call one. permission_manifests supplies the namespaces with their permissions,
 * granted_permissions the identifiers, and resolve_allow_list joins the two into an AllowList
 * keyed by command. A call is then allowed only if its key has an entry holding a grant with the
 * same origin kind and a matching window label. Identifiers that do not resolve throw instead of
 * being skipped.
 */
#include "bridge/allow_list.h"

#include <algorithm>
#include <stdexcept>

namespace kalvoren::bridge {

namespace {

// The namespaces that the platform layer brings; "core:default" takes each one's default set.
constexpr std::string_view kCoreNamespaces[] = {"app",  "event", "image",   "menu",  "path",
                                                "resources", "tray", "webview", "window"};

// A manifest with one "allow-{command}" permission per command (dashes for underscores) and a
// default set of the given commands.
NamespaceManifest manifest(std::string ns, const std::vector<std::string>& commands,
                           const std::vector<std::string>& defaults) {
  NamespaceManifest m{std::move(ns), {}};
  for (const std::string& command : commands) {
    std::string name = "allow-" + command;
    std::ranges::replace(name, '_', '-');
    // The permission's name has dashes but the command keeps its underscores: set_title gives
    // "allow-set-title", which allows set_title.
    m.permissions.push_back({name, {command}});
  }
  // The defaults are not compared with the command list, so a name that stands only here is still
  // granted through "default".
  m.permissions.push_back({"default", defaults});
  return m;
}

// Makes the default set the whole command list, so a command added to such a namespace is allowed
// at once wherever its "default" is granted.
NamespaceManifest manifest(std::string ns, const std::vector<std::string>& commands) {
  return manifest(std::move(ns), commands, commands);
}

}  // namespace

// Consumes the pattern one character at a time and is case-sensitive. The empty pattern matches
// only an empty label, which ties the match to both ends: "main" does not match "main2", while
// "main*" matches both "main" and "main2". Each further star nests another loop over the label, so
// the cost climbs quickly with the number of stars.
bool label_matches(std::string_view pattern, std::string_view label) {
  if (pattern.empty()) return label.empty();
  if (pattern.front() == '*') {
    // The bound includes label.size(), so a star can also swallow the whole rest of the label and
    // a trailing star can match nothing.
    for (size_t i = 0; i <= label.size(); ++i)
      if (label_matches(pattern.substr(1), label.substr(i))) return true;
    return false;
  }
  return !label.empty() && pattern.front() == label.front() &&
         label_matches(pattern.substr(1), label.substr(1));
}

// Origin and label must match within the same grant; a local grant for one window and a remote
// grant for another do not combine. An unknown key is refused.
bool AllowList::allows(std::string_view key, OriginKind origin, std::string_view label) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  return std::ranges::any_of(it->second, [&](const Grant& grant) {
    return grant.origin == origin && std::ranges::any_of(grant.windows, [&](const std::string& p) {
             return label_matches(p, label);
           });
  });
}

// A second list narrows a namespace's default set; without one, the default covers every command
// listed. A command absent from these lists has no permission that could grant it. The names must
// match the commands exactly, since they become part of the lookup key.
std::vector<NamespaceManifest> permission_manifests() {
  return {
      manifest("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                       "supports_multiple_windows", "version", "platform_version",
                       "set_app_theme", "default_window_icon", "fetch_data_store_identifiers",
                       "remove_data_store", "set_dock_visibility", "app_show", "app_hide"},
               {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "version", "platform_version"}),
      manifest("event", {"emit", "emit_to", "listen", "unlisten"}),
      manifest("image", {"from_bytes", "from_path", "new", "rgba", "size"}),
      manifest("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled",
                        "items", "new", "popup", "prepend", "remove", "remove_at",
                        "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
                        "set_enabled", "set_icon", "set_text", "text"}),
      manifest("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                        "resolve", "resolve_directory"}),
      manifest("resources", {"close"}),
      manifest("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}),
      manifest("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                           "webview_size", "print", "create_webview", "create_webview_window",
                           "set_webview_size", "set_webview_position", "set_webview_focus",
                           "set_webview_zoom", "webview_close", "reparent", "clear_all_browsing_data"},
               {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}),
      manifest("window",
               {"activity_name", "available_monitors", "close", "current_monitor",
                "cursor_position", "get_all_windows", "inner_position", "inner_size",
                "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                "scale_factor", "scene_identifier", "start_dragging", "theme", "title",
                "toggle_maximize", "set_title", "maximize", "unmaximize", "show", "hide",
                "set_size", "set_position", "set_focus", "destroy", "unminimize", "center"},
               {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "scene_identifier", "theme", "title"}),
      manifest("updater", {"check", "download", "install", "download_and_install"}),
      manifest("process", {"exit", "restart"}),
  };
}

// "core:default" reaches only the namespaces in kCoreNamespaces, so updater and process need
// identifiers of their own. The four window commands are named one by one because the window
// namespace's default set leaves them out.
std::vector<std::string> granted_permissions() {
  return {"core:default",           "updater:default",
          "process:default",        "core:window:allow-close",
          "core:window:allow-minimize", "core:window:allow-toggle-maximize",
          "core:window:allow-start-dragging"};
}

// Throws std::invalid_argument at the first malformed or unknown identifier, so a caller gets
// either the complete list or none. Repeated identifiers change nothing.
AllowList resolve_allow_list(const std::vector<NamespaceManifest>& manifests,
                             const std::vector<std::string>& granted) {
  std::map<std::string, std::vector<Grant>, std::less<>> entries;
  const auto grant = [&](std::string_view ns, std::string_view permission) {
    const auto m = std::ranges::find(manifests, ns, &NamespaceManifest::ns);
    if (m == manifests.end()) throw std::invalid_argument("unknown namespace " + std::string(ns));
    const auto p = std::ranges::find(m->permissions, permission, &Permission::name);
    if (p == m->permissions.end())
      throw std::invalid_argument("unknown permission " + std::string(permission));
    // Assigning instead of appending keeps one grant per command, even when several permissions
    // allow it. Permission "allow-close" of "window" yields the key "plugin:window|close".
    for (const std::string& command : p->commands)
      entries["plugin:" + m->ns + "|" + command] = {Grant{OriginKind::Local, {"main"}}};
  };
  for (std::string_view id : granted) {
    // Has to come before the prefix is removed: "core:default" would otherwise shrink to
    // "default", which has no colon and would be rejected as malformed.
    if (id == "core:default") {
      for (std::string_view ns : kCoreNamespaces) grant(ns, "default");
      continue;
    }
    // Only the local view is shortened, not the caller's string. "core:window:allow-close" becomes
    // "window:allow-close"; "updater:default" stays as it is.
    if (id.starts_with("core:")) id.remove_prefix(5);
    // The first colon splits namespace from permission; any later colon stays in the permission's
    // name.
    const auto colon = id.find(':');
    if (colon == std::string_view::npos)
      throw std::invalid_argument("malformed permission " + std::string(id));
    grant(id.substr(0, colon), id.substr(colon + 1));
  }
  return AllowList(std::move(entries));
}

}  // namespace kalvoren::bridge
