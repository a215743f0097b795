#pragma once
// The GTK application: owns the descriptor, the plugins, the web context and the windows.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/builder_state.h"
#include "app/descriptor.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/platform.h"
#include "platform/scheme.h"
#include "platform/worker_pool.h"
#include "window/app_menu.h"

namespace kalvoren::platform::gtk {

struct WindowView {
  GtkWindow* window = nullptr;  // owned by the application while it is open
  WebKitWebView* web_view = nullptr;
};

class Shell {
 public:
  Shell(app::BuilderState state, app::AppDescriptor descriptor, std::string invoke_key,
        RunOptions options);
  ~Shell();

  // Starts the plugins, then runs the event loop; the loop's exit code.
  std::expected<int, std::string> run();

  // Ends the event loop with this exit code.
  void request_exit(int code);

  WindowView* find_window(std::string_view label);
  const app::AppDescriptor& descriptor() const { return descriptor_; }
  WorkerPool& workers() { return workers_; }

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);

  void create_window(const window::WindowDefinition& definition);
  WebKitWebContext* web_context();

  app::BuilderState state_;
  app::AppDescriptor descriptor_;
  std::string invoke_key_;
  RunOptions options_;
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<WebKitWebContext> context_;
  std::map<std::string, WindowView, std::less<>> windows_;
  int exit_code_ = 0;
  WorkerPool workers_;
};

// Installs the application menu with its actions and accelerators.
void install_app_menu(GtkApplication* application, const window::AppMenu& menu,
                      const app::PackageInfo& package, std::function<WindowView*()> active_window);

// Registers a scheme whose requests are answered by `handler` on the main thread.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;
void register_scheme(WebKitWebContext* context, const char* scheme, SchemeHandler handler);

// Lets WebDriver sessions drive the given web view.
void allow_automation(WebKitWebContext* context, const app::PackageInfo& package,
                      std::function<WebKitWebView*()> main_view);

// Small conversions shared by the backend's files.
GdkRGBA to_gdk(const window::Rgba& color);

}  // namespace kalvoren::platform::gtk
