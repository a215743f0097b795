// The resolved allow-list: what the page may call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "app/descriptor.h"
#include "bridge/allow_list.h"

namespace kalvoren::bridge {
namespace {

// Every command that the page may call: sorted, each granted to the local page in window "main".
constexpr std::array<std::string_view, 102> kAllowedCommands = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|platform_version", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows", "plugin:app|version",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|exit", "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|close",
    "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|minimize",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|scene_identifier",
    "plugin:window|start_dragging", "plugin:window|theme", "plugin:window|title",
    "plugin:window|toggle_maximize",
};
// adjacent_find stops at the first neighbours whose left one is greater than or equal to the right
// one, so reaching the end proves a strictly rising table. A plain greater would let equal
// neighbours pass, and the std::set built from the table further down would then swallow the
// duplicate silently. The check also catches an array size set too large: the unfilled last
// element would be an empty view, which sorts before the entry ahead of it.
static_assert(std::ranges::adjacent_find(kAllowedCommands, std::ranges::greater_equal{}) ==
                  kAllowedCommands.end(),
              "keep the table sorted and free of duplicates");

// The separator goes in front of a key only once something has been written, so {"a", "b"} gives
// "a, b" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) out += (out.empty() ? "" : ", ") + key;
  return out;
}

// The list is resolved on the first call and then shared by the tests as a constant. Tests that
// compare an iterator from one call with end() from another rely on both calls meaning this same
// object.
const AllowList& resolved() {
  static const AllowList list = resolve_allow_list(permission_manifests(), granted_permissions());
  return list;
}

// Resolves each permission set by itself and checks that their union has the same keys as the list
// resolved from the granted permissions. A permission added to or dropped from the grants
// therefore shows up here as a difference in keys.
TEST(AllowList, IsTheUnionOfTheFourPermissionSets) {
  const auto manifests = permission_manifests();
  // Resolves only the given identifiers against the shared manifests and keeps the keys, leaving
  // the grants out of the comparison.
  const auto set_of = [&](std::vector<std::string> ids) {
    std::set<std::string> keys;
    // The list needs a name: if entries() hands out a reference, a loop written directly over a
    // temporary list would not keep that list alive.
    const AllowList list = resolve_allow_list(manifests, ids);
    for (const auto& [key, grants] : list.entries()) keys.insert(key);
    return keys;
  };
  std::set<std::string> expected;
  // The fourth set is a group of single window permissions, the other three are defaults.
  // Inserting into one std::set counts a command once even if several sets grant it.
  for (const auto& part :
       {set_of({"core:default"}), set_of({"updater:default"}), set_of({"process:default"}),
        set_of({"core:window:allow-close", "core:window:allow-minimize",
                "core:window:allow-toggle-maximize", "core:window:allow-start-dragging"})})
    expected.insert(part.begin(), part.end());

  std::set<std::string> actual;
  for (const auto& [key, grants] : resolved().entries()) {
    actual.insert(key);
    // This has to be an ASSERT: the next two lines read grants[0], which does not exist for an
    // empty list of grants.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].origin, OriginKind::Local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
  }
  EXPECT_EQ(actual, expected);
  // The counts check each other: 92 of the 102 keys come from core:default, which leaves ten for
  // the other sets. That fits the table above, with four updater commands, two process commands
  // and the four window commands named here.
  EXPECT_EQ(actual.size(), 102u);
  EXPECT_EQ(set_of({"core:default"}).size(), 92u);
}

// Compares the resolved keys with the written table in both directions and names the differing
// commands, so a failure says which entry to look at. Changing the granted permissions means
// changing the table too.
TEST(AllowList, HoldsExactlyTheAllowedCommands) {
  const std::set<std::string> expected(kAllowedCommands.begin(), kAllowedCommands.end());
  std::set<std::string> actual;
  for (const auto& [key, grants] : resolved().entries()) actual.insert(key);
  std::vector<std::string> missing, extra;
  // set_difference needs both inputs sorted in the same order, which iterating over a std::set
  // guarantees. Swapping the arguments turns "missing" into "extra".
  std::ranges::set_difference(expected, actual, std::back_inserter(missing));
  std::ranges::set_difference(actual, expected, std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "missing: " << joined(missing);
  EXPECT_TRUE(extra.empty()) << "not allowed but listed: " << joined(extra);
}

TEST(AllowList, EachCommandIsGrantedOnlyToTheLocalPageOfWindowMain) {
  for (const std::string_view key : kAllowedCommands) {
    const auto it = resolved().entries().find(key);
    if (it == resolved().entries().end()) continue;  // reported by HoldsExactlyTheAllowedCommands
    ASSERT_EQ(it->second.size(), 1u) << key;
    EXPECT_EQ(it->second[0].origin, OriginKind::Local) << key;
    EXPECT_EQ(it->second[0].windows, std::vector<std::string>{"main"}) << key;
    // After the one call that must pass, each refusal changes a single thing: the origin, then the
    // label. "main2" would get through if labels were compared by prefix, and the empty label
    // would if it counted as any window.
    EXPECT_TRUE(resolved().allows(key, OriginKind::Local, "main")) << key;
    EXPECT_FALSE(resolved().allows(key, OriginKind::Remote, "main")) << key;
    EXPECT_FALSE(resolved().allows(key, OriginKind::Local, "main2")) << key;
    EXPECT_FALSE(resolved().allows(key, OriginKind::Local, "")) << key;
  }
}

TEST(AllowList, GrantsAndRefusals) {
  struct Row {
    const char* key;
    OriginKind origin;
    const char* label;
    bool allowed;
  };
  const auto L = OriginKind::Local, R = OriginKind::Remote;
  // Refused rows fail for one of three reasons: a remote origin, another window's label, or a
  // command that is not in the list. Having toggle_maximize does not bring maximize with it.
  // app_info and plugin:channel|fetch are also refused here, yet the dispatch tests show both
  // being reached from the local page, so the router must let them through by some way other than
  // this list.
  for (const Row& row : {
           Row{"plugin:window|minimize", L, "main", true},
           Row{"plugin:window|start_dragging", L, "main", true},
           Row{"plugin:window|internal_toggle_maximize", L, "main", true},
           Row{"plugin:window|is_maximized", L, "main", true},
           Row{"plugin:updater|download_and_install", L, "main", true},
           Row{"plugin:process|restart", L, "main", true},
           Row{"plugin:resources|close", L, "main", true},
           Row{"plugin:path|resolve_directory", L, "main", true},
           Row{"plugin:menu|set_as_windows_menu_for_nsapp", L, "main", true},
           Row{"plugin:window|minimize", R, "main", false},
           Row{"plugin:window|minimize", L, "other", false},
           Row{"plugin:window|minimize", L, "main2", false},
           Row{"plugin:window|set_title", L, "main", false},
           Row{"plugin:webview|print", L, "main", false},
           Row{"plugin:window|maximize", L, "main", false},
           Row{"plugin:app|set_app_theme", L, "main", false},
           Row{"app_info", L, "main", false},
           Row{"plugin:channel|fetch", L, "main", false},
       })
    EXPECT_EQ(resolved().allows(row.key, row.origin, row.label), row.allowed) << row.key;
}

// A star stands for a run of characters and the pattern must cover the whole label. In "ma*n" the
// star takes "xx" from "maxxn" and the final n still matches; "maxx" has no n left, and "mai" is
// only the beginning of "main".
TEST(AllowList, LabelPatterns) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_TRUE(label_matches("*", "anything"));
  EXPECT_TRUE(label_matches("ma*n", "maxxn"));
  EXPECT_FALSE(label_matches("main", "mai"));
  EXPECT_FALSE(label_matches("ma*n", "maxx"));
}

}  // namespace
}  // namespace kalvoren::bridge
