#include <iostream>

#include "bridge/injected_scripts.h"
#include "bridge/transport.h"
#include "build_config.h"
#include "platform/gtk/navigation.h"
#include "platform/gtk/shell.h"
#include "platform/gtk/webkit_compat.h"

namespace kalvoren::platform::gtk {

namespace {

GObjectPtr<GdkPixbuf> icon_pixbuf(std::span<const std::uint8_t> rgba, int size) {
  if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return nullptr;
  const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
      g_bytes_new_static(rgba.data(), rgba.size()), &g_bytes_unref);
  return adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
}

void paint_background(GtkWidget* widget, const window::Rgba& color) {
  auto provider = adopt(gtk_css_provider_new());
  char css[96];
  g_snprintf(css, sizeof css, "window, window.background { background-color: rgba(%d,%d,%d,%.3f); }",
             color.r, color.g, color.b, color.a / 255.0);
  GError* raw_error = nullptr;
  gtk_css_provider_load_from_data(provider.get(), css, -1, &raw_error);
  if (GErrorPtr error(raw_error); error) {
    std::cerr << "kalvoren: the window background could not be set: " << error->message << std::endl;
    return;
  }
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::string page_url(const window::WindowUrl& url) {
  if (url.kind == window::WindowUrl::Kind::External) return url.value;
  // "index.html" opens the origin itself; any other app path is joined to it.
  if (url.value == "index.html" || url.value.empty()) return "app://localhost";
  return "app://localhost/" + (url.value.front() == '/' ? url.value.substr(1) : url.value);
}

}  // namespace

void Shell::create_window(const window::WindowDefinition& d) {
  GtkWidget* widget = gtk_application_window_new(application_.get());
  GtkWindow* window = GTK_WINDOW(widget);
  // The menu model drives the actions and accelerators; no bar is drawn in the window.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), FALSE);

  gtk_window_set_title(window, d.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(d.width), static_cast<int>(d.height));
  if (d.max_width || d.max_height) {
    GdkGeometry geometry{};
    geometry.max_width = static_cast<int>(d.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(d.max_height.value_or(G_MAXSHORT));
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }
  if (d.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  else if (d.x && d.y) gtk_window_move(window, static_cast<int>(*d.x), static_cast<int>(*d.y));
  gtk_window_set_resizable(window, d.resizable);
  gtk_window_set_decorated(window, d.decorations);
  gtk_window_set_deletable(window, d.closable);
  gtk_window_set_keep_above(window, d.always_on_top);
  gtk_window_set_keep_below(window, d.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);
  gtk_window_set_accept_focus(window, d.focusable);
  if (d.visible_on_all_workspaces) gtk_window_stick(window);

  // With an overlay title bar the page draws its own: an empty client-side title bar replaces
  // the native one, and the window keeps its frame, shadow and resize edges.
  if (d.title_bar_style != window::TitleBarStyle::Visible && d.decorations) {
    GtkWidget* empty = gtk_event_box_new();
    gtk_widget_set_no_show_all(empty, TRUE);
    gtk_window_set_titlebar(window, empty);
  }
  if (d.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *d.theme == window::Theme::Dark, nullptr);
  }
  if (d.background_color) paint_background(widget, *d.background_color);
  const AppDescriptor& descriptor = core_.descriptor();
  if (auto icon = icon_pixbuf(descriptor.default_window_icon, descriptor.default_window_icon_size))
    gtk_window_set_icon(window, icon.get());

  // The web view over the whole content area, with the bridge's scripts at document start.
  auto content = adopt(webkit_user_content_manager_new());
  for (const std::string& source : bridge::injected_scripts(core_.state().bridge_script, d.label)) {
    const std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
        &webkit_user_script_unref);
    webkit_user_content_manager_add_script(content.get(), script.get());
  }
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), !d.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings.get(), d.devtools.value_or(false));
  // Composited mode draws the whole window again on every frame of any animation; without a GPU
  // (a virtual screen, a machine drawing with the CPU) that costs about a core while the page's
  // glyphs shimmer. Painting only what changed costs a fraction of it, with a GPU as well.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (d.user_agent) webkit_settings_set_user_agent(settings.get(), d.user_agent->c_str());

  // The fallback path of the bridge: messages from window.ipc.postMessage.
  struct Sender {
    Shell* shell;
    std::string label;
  };
  const std::string message_signal = "script-message-received::" + std::string(bridge::kMessageHandlerName);
  g_signal_connect_data(content.get(), message_signal.c_str(),
                        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                       gpointer data) {
                          auto* sender = static_cast<Sender*>(data);
                          WindowView* view = sender->shell->find_window(sender->label);
                          const auto text = compat::message_text(result);
                          if (!view || !text) return;
                          const char* uri = webkit_web_view_get_uri(view->web_view);
                          sender->shell->core_.handle_ipc_message(sender->label, *text, uri ? uri : "");
                        }),
                        new Sender{this, d.label},
                        [](gpointer data, GClosure*) { delete static_cast<Sender*>(data); },
                        GConnectFlags(0));
  compat::register_message_handler(content.get(), std::string(bridge::kMessageHandlerName).c_str());

  auto* web_view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content.get(),
      "settings", settings.get(), "is-controlled-by-automation", options_.automation, nullptr));
  if (d.background_color) {
    const GdkRGBA background = to_gdk(*d.background_color);
    webkit_web_view_set_background_color(web_view, &background);
  }
  // The minimum applies to the content area; size hints on the window would count the frame's
  // resize border in too.
  if (d.min_width || d.min_height)
    gtk_widget_set_size_request(GTK_WIDGET(web_view), static_cast<int>(d.min_width.value_or(-1)),
                                static_cast<int>(d.min_height.value_or(-1)));
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(web_view));
  keep_navigation_in_app(web_view);
  filter_context_menu(web_view);
  if (d.drag_drop_enabled) take_external_drops(web_view);

  windows_[d.label] = {window, web_view, {}};
  core_.add_window(d.label);
  connect_window_signals(widget, web_view, d.label);

  if constexpr (build::kTestHooks) {
    // Lets the start-up benchmark see when the page has loaded.
    if (g_getenv("KALVOREN_REPORT_LOAD")) {
      g_signal_connect(web_view, "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) g_print("page loaded\n");
                       }),
                       nullptr);
    }
  }
  if (options_.page_shown) {
    // The first page loaded in its window: a restart's watcher waits for this.
    g_signal_connect(web_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       auto& shown = static_cast<Shell*>(self)->options_.page_shown;
                       if (event == WEBKIT_LOAD_FINISHED && shown) std::exchange(shown, {})();
                     }),
                     this);
  }
  webkit_web_view_load_uri(web_view, page_url(d.url).c_str());
  if (d.maximized) gtk_window_maximize(window);
  if (d.fullscreen) gtk_window_fullscreen(window);
  if (d.visible) {
    gtk_widget_show_all(widget);
    if (d.focus) {
      gtk_window_present(window);
      gtk_widget_grab_focus(GTK_WIDGET(web_view));
    }
  }
}

void Shell::connect_window_signals(GtkWidget* window, WebKitWebView* web_view, const std::string& label) {
  // Where a window drag starts: the last primary press on the page.
  using PressHandler = gboolean (*)(GtkWidget*, GdkEventButton*, gpointer);
  const PressHandler on_press = [](GtkWidget* widget, GdkEventButton* event, gpointer self) -> gboolean {
    auto* shell = static_cast<Shell*>(self);
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (WindowView* view = shell->find_window(shell->label_of(WEBKIT_WEB_VIEW(widget))))
      view->last_press = {event->button, static_cast<int>(event->x_root),
                          static_cast<int>(event->y_root), event->time};
    return FALSE;
  };
  g_signal_connect(web_view, "button-press-event", G_CALLBACK(on_press), this);
  // A drag asked for after the button went up would leave the window stuck to the pointer.
  const PressHandler on_release = [](GtkWidget* widget, GdkEventButton* event, gpointer self) -> gboolean {
    auto* shell = static_cast<Shell*>(self);
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (WindowView* view = shell->find_window(shell->label_of(WEBKIT_WEB_VIEW(widget))))
      view->last_press = {};
    return FALSE;
  };
  g_signal_connect(web_view, "button-release-event", G_CALLBACK(on_release), this);

  struct WindowRef {
    Shell* shell;
    std::string label;
  };
  g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          auto* ref = static_cast<WindowRef*>(data);
                          ref->shell->windows_[ref->label] = {};
                          ref->shell->core_.remove_window(ref->label);
                        }),
                        new WindowRef{this, label},
                        [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); },
                        GConnectFlags(0));

  // A page that goes lets go of what it made us hold.
  g_signal_connect_data(web_view, "load-changed",
                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                          auto* page = static_cast<WindowRef*>(data);
                          if (event == WEBKIT_LOAD_STARTED) page->shell->core_.page_navigated(page->label);
                        }),
                        new WindowRef{this, label},
                        [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); },
                        GConnectFlags(0));
}

}  // namespace kalvoren::platform::gtk
