// The resolved allow-list: what the page may call.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/descriptor.h"
#include "bridge/allow_list.h"

namespace kalvoren::bridge {
namespace {

const AllowList& resolved() {
  static const AllowList list = resolve_allow_list(permission_manifests(), granted_permissions());
  return list;
}

TEST(AllowList, IsTheUnionOfTheFourPermissionSets) {
  const auto manifests = permission_manifests();
  const auto set_of = [&](std::vector<std::string> ids) {
    std::set<std::string> keys;
    const AllowList list = resolve_allow_list(manifests, ids);
    for (const auto& [key, grants] : list.entries()) keys.insert(key);
    return keys;
  };
  std::set<std::string> expected;
  for (const auto& part :
       {set_of({"core:default"}), set_of({"updater:default"}), set_of({"process:default"}),
        set_of({"core:window:allow-close", "core:window:allow-minimize",
                "core:window:allow-toggle-maximize", "core:window:allow-start-dragging"})})
    expected.insert(part.begin(), part.end());

  std::set<std::string> actual;
  for (const auto& [key, grants] : resolved().entries()) {
    actual.insert(key);
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].origin, OriginKind::Local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(actual.size(), 102u);
  EXPECT_EQ(set_of({"core:default"}).size(), 92u);
}

TEST(AllowList, GrantsAndRefusals) {
  struct Row {
    const char* key;
    OriginKind origin;
    const char* label;
    bool allowed;
  };
  const auto L = OriginKind::Local, R = OriginKind::Remote;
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

TEST(AllowList, LabelPatterns) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_TRUE(label_matches("*", "anything"));
  EXPECT_TRUE(label_matches("ma*n", "maxxn"));
  EXPECT_FALSE(label_matches("main", "mai"));
  EXPECT_FALSE(label_matches("ma*n", "maxx"));
}

}  // namespace
}  // namespace kalvoren::bridge
