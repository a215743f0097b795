#pragma once
// The GTK application: owns the descriptor, the plugins, the web context and the windows, and
// carries out what commands ask of the platform layer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/builder_state.h"
#include "app/descriptor.h"
#include "bridge/ipc.h"
#include "bridge/router.h"
#include "bridge/runtime.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/platform.h"
#include "platform/scheme.h"
#include "platform/worker_pool.h"
#include "window/app_menu.h"

namespace kalvoren::platform::gtk {

struct PrimaryPress {
  guint button = 0;
  int x_root = 0, y_root = 0;
  guint32 time = 0;
};

struct WindowView {
  GtkWindow* window = nullptr;  // owned by the application while it is open
  WebKitWebView* web_view = nullptr;
  std::shared_ptr<bridge::ResourceTable> resources;
  std::shared_ptr<bridge::ChannelDataStore> channel_data;
  PrimaryPress last_press;  // where a window drag starts from
};

class Shell final : public bridge::Runtime {
 public:
  Shell(app::BuilderState state, app::AppDescriptor descriptor, std::string invoke_key,
        RunOptions options);
  ~Shell() override;

  // Starts the plugins, then runs the event loop; the loop's exit code.
  std::expected<int, std::string> run();

  // bridge::Runtime
  void spawn(std::function<void()> task) override;
  void evaluate(std::string_view window_label, std::string script) override;
  std::expected<bridge::Json, std::string> window_call(std::string_view window_label,
                                                       bridge::WindowOp op) override;
  std::shared_ptr<bridge::ResourceTable> resources(std::string_view window_label) override;
  std::shared_ptr<bridge::ChannelDataStore> channel_data(std::string_view window_label) override;
  bool request_exit(int code) override;

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);

  void create_window(const window::WindowDefinition& definition);
  void on_ipc_message(const std::string& label, WebKitJavascriptResult* message);
  WebKitWebContext* web_context();
  // Main thread only.
  WindowView* find_window(std::string_view label);
  std::string label_of(WebKitWebView* web_view) const;
  std::expected<bridge::Json, std::string> window_call_here(std::string_view label,
                                                            bridge::WindowOp op);
  // Runs `work` on the main thread and waits for it (at once when called there).
  void on_main_and_wait(const std::function<void()>& work);

  app::BuilderState state_;
  app::AppDescriptor descriptor_;
  std::string invoke_key_;
  RunOptions options_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<WebKitWebContext> context_;
  std::map<std::string, WindowView, std::less<>> windows_;
  int exit_code_ = 0;
  std::vector<std::unique_ptr<bridge::CommandNamespace>> namespaces_;
  bridge::Router router_;
  bridge::IpcEndpoint ipc_;
  WorkerPool workers_;  // last: joined first, before what its tasks use goes away
};

// Installs the application menu with its actions and accelerators.
void install_app_menu(GtkApplication* application, const window::AppMenu& menu,
                      const app::PackageInfo& package, std::function<WindowView*()> active_window);

// Registers a scheme; `handler` runs on the main thread and answers through `respond`, at once or
// later from any thread. A request that is never answered stays pending.
using Respond = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(WebKitURISchemeRequest* request, SchemeRequest, Respond)>;
void register_scheme(WebKitWebContext* context, const char* scheme, SchemeHandler handler);

// Lets WebDriver sessions drive the given web view.
void allow_automation(WebKitWebContext* context, const app::PackageInfo& package,
                      std::function<WebKitWebView*()> main_view);

// Runs `work` on the main loop, after what was queued before it.
void post_to_main(std::function<void()> work);

GdkRGBA to_gdk(const window::Rgba& color);

}  // namespace kalvoren::platform::gtk
