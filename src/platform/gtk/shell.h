#pragma once
// The GTK backend: the application, the web context, the windows and their web views, the schemes
// and the main loop. Everything platform-neutral is the core's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/builder_state.h"
#include "platform/app_descriptor.h"
#include "base/scheme_message.h"
#include "bridge/runtime.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/platform.h"
#include "platform/shell_core.h"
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
  PrimaryPress last_press;  // where a window drag starts from
};

class Shell final : public Backend {
 public:
  Shell(BuilderState state, AppDescriptor descriptor, std::string invoke_key, RunOptions options);
  ~Shell() override;

  // Starts the plugins, then runs the event loop; the loop's exit code.
  std::expected<int, std::string> run();

  // Backend
  void post_to_main(std::function<void()> work) override;
  void pump() override;
  void evaluate_script(std::string_view window_label, const std::string& script) override;
  bridge::WindowResult window_op(std::string_view window_label, bridge::WindowOp op) override;
  void quit_loop() override;

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  // Releases the application's name on the session bus, so that a program started next owns it.
  void give_up_bus_name();

  void create_window(const window::WindowDefinition& definition);
  void connect_window_signals(GtkWidget* window, WebKitWebView* web_view, const std::string& label);
  WebKitWebContext* web_context();
  // Main thread only.
  WindowView* find_window(std::string_view label);
  std::string label_of(WebKitWebView* web_view) const;

  RunOptions options_;
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<GDBusConnection> session_bus_;  // while the application's name is ours
  GObjectPtr<WebKitWebContext> context_;
  std::map<std::string, WindowView, std::less<>> windows_;
  ShellCore core_;  // last: shut down first, while the windows still exist
};

// Installs the application menu with its actions and accelerators.
void install_app_menu(GtkApplication* application, const window::AppMenu& menu, const base::PackageInfo& package,
                      std::function<WindowView*()> active_window);

// One request of a custom scheme, referenced until it is answered. Released unanswered (a call
// dropped at shutdown, or a held one let go), it is finished with an error on the main thread, so
// that WebKit can free it.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request);
  ~PendingRequest();
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  // The first answer counts; from any thread.
  void answer(base::SchemeResponse response);

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
  std::atomic<bool> answered_{false};
};

// Registers a scheme; `handler` runs on the main thread with the request as plain values and the
// pending request to answer, at once or later from any thread.
using SchemeHandler =
    std::function<void(WebKitURISchemeRequest* request, base::SchemeRequest, std::shared_ptr<PendingRequest>)>;
void register_scheme(WebKitWebContext* context, const char* scheme, SchemeHandler handler);

// Lets WebDriver sessions drive the given web view.
void allow_automation(WebKitWebContext* context, const base::PackageInfo& package,
                      std::function<WebKitWebView*()> main_view);

// Runs `work` on the main loop, after what was queued before it; from any thread.
void run_on_main(std::function<void()> work);

GdkRGBA to_gdk(const window::Rgba& color);

}  // namespace kalvoren::platform::gtk
