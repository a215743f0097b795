#include <string_view>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/navigation.h"

namespace kalvoren::platform::gtk {

namespace {

// A drag from another program that carries files or links: WebKit would load what it carries in
// place of the app. Drags within the page, and plain text from elsewhere, stay WebKit's.
bool taken_by_shell(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    GCharPtr name(gdk_atom_name(GDK_POINTER_TO_ATOM(target->data)));
    const std::string_view kind(name.get());
    if (kind == "text/uri-list" || kind == "text/x-moz-url" || kind == "_NETSCAPE_URL") return true;
  }
  return false;
}

// Copy or link only: a move would let the other program delete what it offered.
GdkDragAction action_for(GdkDragContext* context) {
  const GdkDragAction offered = gdk_drag_context_get_actions(context);
  if (offered & GDK_ACTION_COPY) return GDK_ACTION_COPY;
  if (offered & GDK_ACTION_LINK) return GDK_ACTION_LINK;
  return GdkDragAction(0);
}

// These handlers run before WebKit's own; returning TRUE, or stopping the emission, keeps the
// drag from WebKit and so from the page.
gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!taken_by_shell(context)) return FALSE;
  gdk_drag_status(context, action_for(context), time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (taken_by_shell(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

// The shell takes the drop and has nothing to do with it: it is never loaded and the page never
// hears of it.
gboolean on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!taken_by_shell(context)) return FALSE;
  gtk_drag_finish(context, action_for(context) != 0, FALSE, time);
  return TRUE;
}

}  // namespace

void take_external_drops(WebKitWebView* web_view) {
  g_signal_connect(web_view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(web_view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drop), nullptr);
}

}  // namespace kalvoren::platform::gtk
