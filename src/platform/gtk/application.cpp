#include <iostream>

#include "assets/app_scheme.h"
#include "platform/gtk/shell.h"
#include "window/app_menu.h"

namespace kalvoren::platform {

std::expected<int, std::string> run(app::BuilderState state, app::AppDescriptor descriptor,
                                    std::string invoke_key, RunOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  gtk::Shell shell(std::move(state), std::move(descriptor), std::move(invoke_key), options);
  return shell.run();
}

}  // namespace kalvoren::platform

namespace kalvoren::platform::gtk {

Shell::Shell(app::BuilderState state, app::AppDescriptor descriptor, std::string invoke_key,
             RunOptions options)
    : state_(std::move(state)),
      descriptor_(std::move(descriptor)),
      invoke_key_(std::move(invoke_key)),
      options_(options) {
  // Not unique: every start is its own process with its own window, and no session bus is needed.
  application_ = adopt(gtk_application_new(descriptor_.package.identifier.c_str(),
                                           G_APPLICATION_NON_UNIQUE));
  g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
}

Shell::~Shell() {
  // Windows go before the context and the application that they belong to.
  for (auto& [label, view] : windows_)
    if (view.window) gtk_widget_destroy(GTK_WIDGET(view.window));
  windows_.clear();
}

std::expected<int, std::string> Shell::run() {
  state_.setup();
  for (const auto& plugin : state_.plugins) {
    const auto settings = descriptor_.plugin_settings.find(std::string(plugin->name()));
    const std::string_view json =
        settings == descriptor_.plugin_settings.end() ? std::string_view{} : settings->second;
    if (auto started = plugin->start(json); !started)
      return std::unexpected("invalid configuration of `plugins." + std::string(plugin->name()) +
                             "`: " + started.error());
  }
  const int status = g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
  return exit_code_ != 0 ? exit_code_ : status;
}

void Shell::request_exit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(application_.get()));
}

WindowView* Shell::find_window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() || !it->second.window ? nullptr : &it->second;
}

void Shell::on_startup(GApplication*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->state_.default_menu) {
    install_app_menu(shell->application_.get(),
                     window::default_app_menu(shell->descriptor_.package.product_name),
                     shell->descriptor_.package, [shell]() -> WindowView* {
                       GtkWindow* active =
                           gtk_application_get_active_window(shell->application_.get());
                       for (auto& [label, view] : shell->windows_)
                         if (view.window == active) return &view;
                       return nullptr;
                     });
  }
}

void Shell::on_activate(GApplication*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (!shell->windows_.empty()) return;
  for (const auto& definition : shell->descriptor_.windows)
    if (definition.create) shell->create_window(definition);
}

WebKitWebContext* Shell::web_context() {
  if (context_) return context_.get();
  context_ = adopt(webkit_web_context_new());
  const assets::AssetStore* store = descriptor_.assets;
  register_scheme(context_.get(), "app",
                  [store](const SchemeRequest& request) { return assets::serve(*store, request.url); });
  if (options_.automation) {
    allow_automation(context_.get(), descriptor_.package, [this]() -> WebKitWebView* {
      const WindowView* main = find_window("main");
      return main ? main->web_view : nullptr;
    });
  }
  return context_.get();
}

GdkRGBA to_gdk(const window::Rgba& c) {
  return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

}  // namespace kalvoren::platform::gtk
