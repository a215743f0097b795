#include <future>

#include "assets/app_scheme.h"
#include "bridge/builtin_namespaces.h"
#include "platform/gtk/shell.h"
#include "window/window_commands.h"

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
      options_(options),
      router_(descriptor_.security.allow_list, std::move(state_.own_commands), *this),
      ipc_{invoke_key_, assets::kPageOrigin, router_} {
  namespaces_ = bridge::builtin_namespaces(descriptor_.package);
  namespaces_.push_back(std::make_unique<window::WindowCommands>());
  for (const auto& ns : namespaces_) router_.add_namespace(*ns);
  for (const auto& plugin : state_.plugins) router_.add_namespace(*plugin);

  // Not unique: every start is its own process with its own window, and no session bus is needed.
  application_ = adopt(gtk_application_new(descriptor_.package.identifier.c_str(),
                                           G_APPLICATION_NON_UNIQUE));
  g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
}

Shell::~Shell() {
  // Tasks still running may wait for the main thread: keep serving it until they are done.
  workers_.drain([] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  });
  // Windows go before the context and the application that they belong to.
  for (auto& [label, view] : windows_)
    if (view.window) gtk_widget_destroy(GTK_WIDGET(view.window));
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

void Shell::on_startup(GApplication*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->state_.default_menu) {
    install_app_menu(shell->application_.get(),
                     window::default_app_menu(shell->descriptor_.package.product_name),
                     shell->descriptor_.package, [shell]() -> WindowView* {
                       GtkWindow* active =
                           gtk_application_get_active_window(shell->application_.get());
                       for (auto& [label, view] : shell->windows_)
                         if (view.window && view.window == active) return &view;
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
                  [store](WebKitURISchemeRequest*, const SchemeRequest& request, Respond respond) {
                    respond(assets::serve(*store, request.url));
                  });
  register_scheme(context_.get(), "ipc",
                  [this](WebKitURISchemeRequest* raw, SchemeRequest request, Respond respond) {
                    request.window_label = label_of(webkit_uri_scheme_request_get_web_view(raw));
                    bridge::handle_ipc_request(ipc_, request, std::move(respond));
                  });
  if (options_.automation) {
    allow_automation(context_.get(), descriptor_.package, [this]() -> WebKitWebView* {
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

void Shell::on_main_and_wait(const std::function<void()>& work) {
  if (std::this_thread::get_id() == main_thread_) return work();
  std::promise<void> done;
  post_to_main([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void Shell::spawn(std::function<void()> task) { workers_.post(std::move(task)); }

void Shell::evaluate(std::string_view window_label, std::string script) {
  post_to_main([this, label = std::string(window_label), script = std::move(script)] {
    if (WindowView* view = find_window(label))
      webkit_web_view_evaluate_javascript(view->web_view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  });
}

std::shared_ptr<bridge::ResourceTable> Shell::resources(std::string_view window_label) {
  std::shared_ptr<bridge::ResourceTable> table;
  on_main_and_wait([&] {
    if (WindowView* view = find_window(window_label)) table = view->resources;
  });
  return table;
}

std::shared_ptr<bridge::ChannelDataStore> Shell::channel_data(std::string_view window_label) {
  std::shared_ptr<bridge::ChannelDataStore> store;
  on_main_and_wait([&] {
    if (WindowView* view = find_window(window_label)) store = view->channel_data;
  });
  return store;
}

std::expected<bridge::Json, std::string> Shell::window_call(std::string_view window_label,
                                                            bridge::WindowOp op) {
  std::expected<bridge::Json, std::string> result;
  on_main_and_wait([&] { result = window_call_here(window_label, op); });
  return result;
}

bool Shell::request_exit(int code) {
  post_to_main([this, code] {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(application_.get()));
  });
  return true;
}

GdkRGBA to_gdk(const window::Rgba& c) {
  return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

}  // namespace kalvoren::platform::gtk
