#include "platform/gtk/navigation.h"

#include "platform/gtk/gobject_ptr.h"
#include "platform/navigation_policy.h"

namespace kalvoren::platform::gtk {

namespace {

void open_in_browser(WebKitWebView* web_view, const char* uri) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(web_view));
  auto context = adopt(gdk_display_get_app_launch_context(display));
  // Asynchronous: finding and starting the browser must not hold up the window.
  g_app_info_launch_default_for_uri_async(
      uri, G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GCharPtr uri(static_cast<gchar*>(data));
        GError* raw = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
          GErrorPtr error(raw);
          g_warning("cannot open %s in the browser: %s", uri.get(), error->message);
        }
      },
      g_strdup(uri));
}

// Carries out a decision on a request that WebKit would otherwise follow; false to let it.
bool carry_out(WebKitWebView* web_view, const char* uri, NavigationDecision decision) {
  if (decision == NavigationDecision::Allow) return false;
  if (decision == NavigationDecision::OpenInBrowser) open_in_browser(web_view, uri);
  return true;
}

gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // WebKitGTK does not say here which frame navigates, so every frame keeps to the app; the page
  // has no frames of other origins.
  const NavigationRequest request{
      .url = uri ? uri : "",
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .user_click = webkit_navigation_action_get_navigation_type(action) ==
                        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                    webkit_navigation_action_is_user_gesture(action)};
  if (!carry_out(web_view, uri, decide_navigation(request))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open and whatever else asks for a web view without a new-window decision first.
GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool user_click = webkit_navigation_action_is_user_gesture(action);
  const NavigationRequest request{.url = uri ? uri : "", .new_window = true, .user_click = user_click};
  carry_out(web_view, uri, decide_navigation(request));
  return nullptr;
}

}  // namespace

void keep_navigation_in_app(WebKitWebView* web_view) {
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(web_view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace kalvoren::platform::gtk
