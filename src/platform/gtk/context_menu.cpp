#include <vector>

#include "platform/gtk/navigation.h"

namespace kalvoren::platform::gtk {

bool keeps_context_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    // Editing in the composer, and copying what is selected.
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    // Everything else is a browser's: history, loading, new windows, downloads, the inspector,
    // links, images and media, and rich-text formatting the composer does not have.
    default:
      return false;
  }
}

void prune_context_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
  bool after_separator = true;  // at the start, a separator would be leading
  WebKitContextMenuItem* pending_separator = nullptr;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      if (after_separator) webkit_context_menu_remove(menu, item);
      else pending_separator = item;
      after_separator = true;
    } else if (!keeps_context_menu_action(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    } else {
      pending_separator = nullptr;
      after_separator = false;
    }
  }
  if (pending_separator) webkit_context_menu_remove(menu, pending_separator);
}

void filter_context_menu(WebKitWebView* web_view) {
  g_signal_connect(web_view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean {
                     prune_context_menu(menu);
                     return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
                   }),
                   nullptr);
}

}  // namespace kalvoren::platform::gtk
