#pragma once
// Keeps a web view on its app: where it may navigate, what it does with drops and new windows,
// and which context-menu items it offers.
#include <webkit2/webkit2.h>

namespace kalvoren::platform::gtk {

// Main-frame and subframe navigations stay on the app's origin; web addresses that the user
// clicks (in place or for a new window) go to the default browser; no second web view is made.
void keep_navigation_in_app(WebKitWebView* web_view);

// Files and links dragged from other programs are taken by the shell and never reach the page.
void take_external_drops(WebKitWebView* web_view);

// The context menu offers editing and copying only.
void filter_context_menu(WebKitWebView* web_view);

// Whether the context menu keeps an item with this stock action.
bool keeps_context_menu_action(WebKitContextMenuAction action);

// Removes the items that the menu does not keep, and the separators left at its ends or doubled.
void prune_context_menu(WebKitContextMenu* menu);

}  // namespace kalvoren::platform::gtk
