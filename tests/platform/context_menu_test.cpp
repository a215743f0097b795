// The context menu: editing and copying stay, everything that would leave the app goes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/gtk/navigation.h"

namespace kalvoren::platform::gtk {
namespace {

TEST(ContextMenuTest, KeepsEditingAndCopyingOfEveryStockAction) {
  // An allow list compared in both directions: a stock action missing here must be refused, just
  // as a listed one must be kept. A newly kept action therefore needs an entry here.
  const std::set<int> kept = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY,          WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,         WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,  WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
      WEBKIT_CONTEXT_MENU_ACTION_UNICODE,       WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
  };
  // Walks the enum by number, both ends included, so stock actions that neither list in this test
  // names are checked too.
  for (int action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
       action <= WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT; ++action)
    EXPECT_EQ(keeps_context_menu_action(WebKitContextMenuAction(action)), kept.contains(action))
        << "stock action " << action;
  // The custom action's number lies outside the loop's range, so it needs a check of its own.
  EXPECT_FALSE(keeps_context_menu_action(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM));

  // The items that led away from the app or out of it, by name.
  for (WebKitContextMenuAction away :
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT})
    EXPECT_FALSE(keeps_context_menu_action(away)) << "stock action " << away;
}

// A menu as WebKit proposes it: stock items by action, "-" for a separator.
std::vector<int> pruned(const std::vector<int>& proposed) {
  // Stock actions count up from 0, so -1 cannot be mistaken for one.
  constexpr int kSeparator = -1;
  // This reference is held until the unref at the end; the appended items belong to the menu.
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (int action : proposed)
    webkit_context_menu_append(
        menu, action == kSeparator
                  ? webkit_context_menu_item_new_separator()
                  : webkit_context_menu_item_new_from_stock_action(WebKitContextMenuAction(action)));
  // Pruning changes the menu in place, so the item list is fetched only afterwards.
  prune_context_menu(menu);
  std::vector<int> left;
  // The list belongs to the menu: it is not freed here, and it must be read before the menu is
  // released.
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    // The separator test comes first because WebKit reports NO_ACTION, which is 0, as the stock
    // action of a separator; that would not match the -1 in the expected lists.
    left.push_back(webkit_context_menu_item_is_separator(entry)
                       ? kSeparator
                       : webkit_context_menu_item_get_stock_action(entry));
  }
  g_object_unref(menu);
  return left;
}

TEST(ContextMenuTest, PrunesTheProposedMenusAndTheirSeparators) {
  // Must stay equal to kSeparator in pruned(), which is local to that function.
  constexpr int S = -1;
  struct Case {
    std::string what;
    std::vector<int> proposed, expected;
  };
  // A separator survives only between kept items, and only one at a time. In the composer the pair
  // after Delete becomes one, and once the font menu and the inspector are gone, the separators
  // behind the emoji item trail and go too. In the last case Paste alone is left of seven entries.
  // Copying a link's address is not on the kept list, so the link menu keeps just Copy.
  const Case cases[] = {
      {"the page background",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, S,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, S, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, S, WEBKIT_CONTEXT_MENU_ACTION_COPY},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"the composer",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, S,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, S, S,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, S, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, S,
        WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, S, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, S,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, S,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, S, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI}},
      {"separators around what goes",
       {S, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, S, WEBKIT_CONTEXT_MENU_ACTION_PASTE, S,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, S},
       {WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
  };
  for (const Case& c : cases) EXPECT_EQ(pruned(c.proposed), c.expected) << c.what;
}

}  // namespace
}  // namespace kalvoren::platform::gtk
