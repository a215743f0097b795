#include "assets/app_scheme.h"
#include "platform/gtk/shell.h"
#include "platform/gtk/webkit_compat.h"

namespace kalvoren::platform {

std::expected<int, std::string> run(BuilderState state, AppDescriptor descriptor, std::string invoke_key,
                                    RunOptions options) {
  // Desktops match a window to its desktop entry by these: Wayland by the app id, which GTK takes
  // from the program name (the entry is named for the identifier); X11 by the window's class.
  // GTK's start-up sets the class from the name, so the class comes after it.
  g_set_prgname(descriptor.package.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  gdk_set_program_class(descriptor.package.product_name.c_str());
  gtk::Shell shell(std::move(state), std::move(descriptor), std::move(invoke_key), options);
  return shell.run();
}

}  // namespace kalvoren::platform

namespace kalvoren::platform::gtk {

Shell::Shell(BuilderState state, AppDescriptor descriptor, std::string invoke_key, RunOptions options)
    : options_(options), core_(std::move(state), std::move(descriptor), std::move(invoke_key), *this) {
  // Unique: the identifier is owned on the session bus, and a second start hands its activation
  // to the owner. Without a session bus GLib runs every start on its own.
  application_ = adopt(gtk_application_new(core_.descriptor().package.identifier.c_str(),
                                           options.unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
  g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
}

Shell::~Shell() {
  // Long work stops and the pages' objects go while the windows still exist.
  core_.shutdown();
  // Windows go before the context and the application that they belong to.
  for (auto& [label, view] : windows_)
    if (view.window) gtk_widget_destroy(GTK_WIDGET(view.window));
}

std::expected<int, std::string> Shell::run() {
  GApplication* application = G_APPLICATION(application_.get());
  GError* raw_error = nullptr;
  if (!g_application_register(application, nullptr, &raw_error)) {
    const GErrorPtr error(raw_error);
    return std::unexpected(std::string("cannot register the application: ") + error->message);
  }
  // Another instance owns the session: the run only hands it the activation, and the plugins of
  // this process never start.
  if (g_application_get_is_remote(application)) return g_application_run(application, 0, nullptr);
  // Kept for giving the name up: the application lets go of its connection as its run ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application);
      bus && !(g_application_get_flags(application) & G_APPLICATION_NON_UNIQUE))
    session_bus_ = retain(bus);
  if (auto started = core_.start_plugins(); !started) return std::unexpected(started.error());
  const int status = g_application_run(application, 0, nullptr);
  give_up_bus_name();
  return core_.exit_code() != 0 ? core_.exit_code() : status;
}

void Shell::give_up_bus_name() {
  // GLib releases the name on its own only asynchronously as the application goes; a restart
  // that starts the next instance before the bus has seen that would hand the new instance's
  // activation to this ending one, and no window would open. The call waits for the bus's answer,
  // which comes after any release sent before it on the same connection: the name is free once
  // it returns.
  if (!session_bus_) return;
  constexpr int kReleaseTimeoutMs = 2000;  // a hung bus must not hold the ending program
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      session_bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", core_.descriptor().package.identifier.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kReleaseTimeoutMs, nullptr, &raw_error);
  // Nothing to do about a failure: the bus frees the name when this process's connection ends.
  const GErrorPtr error(raw_error);
  if (reply) g_variant_unref(reply);
  session_bus_.reset();
}

void Shell::on_startup(GApplication*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->core_.state().default_menu) {
    install_app_menu(shell->application_.get(),
                     window::default_app_menu(shell->core_.descriptor().package.product_name),
                     shell->core_.descriptor().package, [shell]() -> WindowView* {
                       GtkWindow* active = gtk_application_get_active_window(shell->application_.get());
                       for (auto& [label, view] : shell->windows_)
                         if (view.window && view.window == active) return &view;
                       return nullptr;
                     });
  }
}

void Shell::on_activate(GApplication*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (!shell->windows_.empty()) {
    // A second start: its window is this one, brought forward. GTK has taken the starter's
    // startup id or activation token from the activation, so the window manager or compositor
    // lets it take the focus.
    for (auto& [label, view] : shell->windows_) {
      if (!view.window) continue;
      gtk_window_present(view.window);
      break;
    }
    return;
  }
  for (const auto& definition : shell->core_.descriptor().windows)
    if (definition.create) shell->create_window(definition);
}

WebKitWebContext* Shell::web_context() {
  if (context_) return context_.get();
  // The page's storage and cache stay in folders named for the package, as they were before the
  // program name became the identifier (WebKit would otherwise name them after the program).
  const std::string& package = core_.descriptor().package.package_name;
  gchar* data = g_build_filename(g_get_user_data_dir(), package.c_str(), nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), package.c_str(), nullptr);
  auto manager =
      adopt(webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr));
  g_free(data);
  g_free(cache);
  context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  const assets::AssetStore* store = core_.descriptor().assets;
  register_scheme(
      context_.get(), "app",
      [store](WebKitURISchemeRequest*, const base::SchemeRequest& request, std::shared_ptr<PendingRequest> pending) {
        pending->answer(assets::serve(*store, request.url));
      });
  register_scheme(
      context_.get(), "ipc",
      [this](WebKitURISchemeRequest* raw, base::SchemeRequest request, std::shared_ptr<PendingRequest> pending) {
        request.window_label = label_of(webkit_uri_scheme_request_get_web_view(raw));
        core_.handle_ipc_request(
            request, [pending](base::SchemeResponse response) { pending->answer(std::move(response)); }, pending);
      });
  if (options_.automation) {
    allow_automation(context_.get(), core_.descriptor().package, [this]() -> WebKitWebView* {
      const WindowView* main = find_window("main");
      return main ? main->web_view : nullptr;
    });
  }
  return context_.get();
}

WindowView* Shell::find_window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() || !it->second.window ? nullptr : &it->second;
}

std::string Shell::label_of(WebKitWebView* web_view) const {
  for (const auto& [label, view] : windows_)
    if (web_view && view.web_view == web_view && view.window) return label;
  return {};
}

void Shell::post_to_main(std::function<void()> work) { run_on_main(std::move(work)); }

void Shell::pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void Shell::evaluate_script(std::string_view window_label, const std::string& script) {
  if (WindowView* view = find_window(window_label)) compat::evaluate_script(view->web_view, script);
}

void Shell::quit_loop() { g_application_quit(G_APPLICATION(application_.get())); }

GdkRGBA to_gdk(const window::Rgba& c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

}  // namespace kalvoren::platform::gtk
