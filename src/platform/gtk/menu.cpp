/*
 * Turns the platform-neutral menu description into a GTK menu bar backed by application actions.
 * Installing walks the submenus, maps each item to an action name with its accelerators, and
 * registers each action once with a context of its own. Activating an item or pressing its
 * accelerator leads to the same handler, which looks up the active window at that moment and acts
 * on it or on its web view. Installation has to come after the application is registered, as in
 * its startup handler.
 */
#include "platform/gtk/shell.h"

namespace kalvoren::platform::gtk {

namespace {

// Unused accelerator slots are null and come last, because the installer counts up to the first
// null.
struct ActionSpec {
  const char* name;  // "app.quit", "win.copy", ...
  const char* accels[3];
};

// The standard action and accelerator of each item; nullptr for items with no counterpart here
// (the services menu, hiding the application or the others).
const ActionSpec* spec_of(window::MenuAction action) {
  using A = window::MenuAction;
  // Static, so the pointers handed out stay valid after the function returns.
  static const ActionSpec about{"app.about", {}}, quit{"app.quit", {"<Primary>q"}},
      close{"app.close-window", {"<Primary>w"}}, undo{"app.undo", {"<Primary>z"}},
      redo{"app.redo", {"<Primary><Shift>z", "<Primary>y"}}, cut{"app.cut", {"<Primary>x"}},
      copy{"app.copy", {"<Primary>c"}}, paste{"app.paste", {"<Primary>v"}},
      select_all{"app.select-all", {"<Primary>a"}}, fullscreen{"app.toggle-full-screen", {"F11"}},
      minimize{"app.minimize", {"<Primary>m"}}, zoom{"app.zoom", {}};
  switch (action) {
    case A::About: return &about;
    case A::Quit: return &quit;
    case A::CloseWindow: return &close;
    case A::Undo: return &undo;
    case A::Redo: return &redo;
    case A::Cut: return &cut;
    case A::Copy: return &copy;
    case A::Paste: return &paste;
    case A::SelectAll: return &select_all;
    case A::ToggleFullScreen: return &fullscreen;
    case A::Minimize: return &minimize;
    case A::Zoom: return &zoom;
    case A::Services:
    case A::Hide:
    case A::HideOthers: return nullptr;
  }
  return nullptr;
}

// One per registered action, freed with its signal connection. The application is a plain pointer:
// it holds the action that holds this record, so a reference here would form a cycle.
struct MenuContext {
  GtkApplication* application;
  base::PackageInfo package;
  std::function<WindowView*()> active_window;
  window::MenuAction action;
};

void show_about(MenuContext& c) {
  WindowView* view = c.active_window();
  // Without an active window the dialog simply has no parent. The first nullptr at the end is the
  // value of logo-icon-name; the second ends the property list.
  gtk_show_about_dialog(view ? view->window : nullptr, "program-name",
                        c.package.product_name.c_str(), "version", c.package.version.c_str(),
                        "comments", c.package.description.c_str(), "logo-icon-name", nullptr,
                        nullptr);
}

void perform(MenuContext& c) {
  using A = window::MenuAction;
  // About and Quit come before the window check because they must also work when no window is
  // active.
  if (c.action == A::About) return show_about(c);
  if (c.action == A::Quit) return g_application_quit(G_APPLICATION(c.application));
  WindowView* view = c.active_window();
  if (!view || !view->window) return;
  GtkWindow* w = view->window;
  const auto edit = [&](const char* command) {
    webkit_web_view_execute_editing_command(view->web_view, command);
  };
  switch (c.action) {
    // Asks for the close as the title bar's button does, so a delete-event handler can still
    // refuse it.
    case A::CloseWindow: gtk_window_close(w); break;
    case A::Minimize: gtk_window_iconify(w); break;
    case A::Zoom:
      gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
      break;
    case A::ToggleFullScreen: {
      // GTK 3 has no getter for full screen, so the state is read from the GDK window. That is
      // null before the widget is realized, which counts as not full screen.
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
      full ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w);
      break;
    }
    case A::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case A::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case A::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case A::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case A::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case A::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    default: break;
  }
}

}  // namespace

void install_app_menu(GtkApplication* application, const window::AppMenu& menu,
                      const base::PackageInfo& package, std::function<WindowView*()> active_window) {
  auto bar = adopt(g_menu_new());
  for (const window::Submenu& submenu : menu.submenus) {
    auto items = adopt(g_menu_new());
    auto section = adopt(g_menu_new());
    // Separators become section borders, which GTK draws as lines. Empty sections are left out, so
    // leading or doubled separators, or a group without any counterpart here, draw nothing: About,
    // separator, Services, separator, Quit gives two sections, not three.
    const auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
        g_menu_append_section(items.get(), nullptr, G_MENU_MODEL(section.get()));
      section = adopt(g_menu_new());
    };
    for (const window::MenuItem& item : submenu.items) {
      if (item.kind == window::MenuItem::Kind::Separator) {
        close_section();
        continue;
      }
      const ActionSpec* action_spec = spec_of(item.action);
      if (!action_spec) continue;
      g_menu_append(section.get(), item.text.c_str(), action_spec->name);
      // Menu items and accelerators use the prefixed name, but the action map wants the bare one:
      // "app.quit" becomes "quit". This relies on each name in the table starting with the four
      // characters "app.".
      const char* action_name = action_spec->name + 4;  // without "app."
      // An item that appears in several submenus shares one action; a second registration would
      // replace the first.
      if (!g_action_map_lookup_action(G_ACTION_MAP(application), action_name)) {
        auto action = adopt(g_simple_action_new(action_name, nullptr));
        g_signal_connect_data(
            action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
              perform(*static_cast<MenuContext*>(data));
            }),
            new MenuContext{application, package, active_window, item.action},
            [](gpointer data, GClosure*) { delete static_cast<MenuContext*>(data); },
            GConnectFlags(0));
        // The map takes its own reference, so the action outlives the local pointer.
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
      }
      // GTK expects a null-terminated list. Redo has two accelerators, so count is 2 and the null
      // goes to index 2; with all three slots filled it would go to index 3, hence the array of
      // four.
      int count = 0;
      while (count < 3 && action_spec->accels[count]) ++count;
      if (count > 0) {
        const char* accels[4] = {action_spec->accels[0], action_spec->accels[1], action_spec->accels[2], nullptr};
        accels[count] = nullptr;
        gtk_application_set_accels_for_action(application, action_spec->name, accels);
      }
    }
    close_section();
    g_menu_append_submenu(bar.get(), submenu.title.c_str(), G_MENU_MODEL(items.get()));
  }
  gtk_application_set_menubar(application, G_MENU_MODEL(bar.get()));
}

}  // namespace kalvoren::platform::gtk
