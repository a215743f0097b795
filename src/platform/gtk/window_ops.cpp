/*
 * Runs one operation on the window with the given label and returns the result as JSON. Operations
 * that change the window end in null, queries return a boolean, string, number or size object, and
 * an unknown label is an error. Sizes are multiplied by the scale factor, which turns GTK's
 * logical pixels into device pixels.
 */
#include "platform/gtk/shell.h"

namespace kalvoren::platform::gtk {

namespace {
bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that is not realized has no GdkWindow, and counts as not being in the state.
  return gdk && (gdk_window_get_state(gdk) & state);
}

bridge::Json size_of(int width, int height) { return {{"width", width}, {"height", height}}; }
}  // namespace

bridge::WindowResult Shell::window_op(std::string_view label,
                                                                 bridge::WindowOp op) {
  using Op = bridge::WindowOp;
  WindowView* view = find_window(label);
  if (!view) return std::unexpected(std::string(bridge::kWindowNotFound));
  GtkWindow* w = view->window;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  switch (op) {
    case Op::Minimize:
      gtk_window_iconify(w);
      break;
    case Op::ToggleMaximize:
      gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
      break;
    case Op::Close:
      // This asks for a close as the title bar button does, so a delete-event handler can still
      // refuse it.
      gtk_window_close(w);
      break;
    case Op::StartDragging: {
      // Hands the window to the window manager's move tracking from the last primary press.
      // Nothing to do once the button is up again: the press was a click.
      const PrimaryPress& press = view->last_press;
      if (press.button == 0) break;
      gtk_window_begin_move_drag(w, static_cast<gint>(press.button), press.x_root, press.y_root,
                                 press.time);
      break;
    }
    case Op::IsMaximized: return bridge::Json(static_cast<bool>(gtk_window_is_maximized(w)));
    case Op::IsMinimized: return bridge::Json(has_state(w, GDK_WINDOW_STATE_ICONIFIED));
    case Op::IsFullscreen: return bridge::Json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN));
    case Op::IsFocused: return bridge::Json(static_cast<bool>(gtk_window_is_active(w)));
    case Op::IsVisible: return bridge::Json(static_cast<bool>(gtk_widget_is_visible(GTK_WIDGET(w))));
    case Op::IsResizable: return bridge::Json(static_cast<bool>(gtk_window_get_resizable(w)));
    // GTK returns null when no title was set, and std::string must not be built from null.
    case Op::Title: return bridge::Json(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
    case Op::InnerSize: {
      GtkAllocation a;
      // The web view is measured, not the window: an allocation of 800 by 600 at scale 2 gives
      // 1600 by 1200.
      gtk_widget_get_allocation(GTK_WIDGET(view->web_view), &a);
      return size_of(a.width * scale, a.height * scale);
    }
    case Op::OuterSize: {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      // Zeroed so that an unrealized window reports 0 by 0.
      GdkRectangle frame{};
      if (gdk) gdk_window_get_frame_extents(gdk, &frame);
      return size_of(frame.width * scale, frame.height * scale);
    }
    case Op::ScaleFactor: return bridge::Json(static_cast<double>(scale));
  }
  return bridge::Json(nullptr);
}

}  // namespace kalvoren::platform::gtk
