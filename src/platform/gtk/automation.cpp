/*
 * Lets WebDriver-style automation sessions control the app's existing page. Once the context
 * allows automation, each session that starts is told the product's name and, when it asks for a
 * web view, receives whatever main_view returns at that moment.
 */
#include "platform/gtk/shell.h"

namespace kalvoren::platform::gtk {

namespace {
struct ApplicationInfoUnref {
  void operator()(WebKitApplicationInfo* info) const { webkit_application_info_unref(info); }
};
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, ApplicationInfoUnref>;
}  // namespace

void allow_automation(WebKitWebContext* context, const base::PackageInfo& package,
                      std::function<WebKitWebView*()> main_view) {
  // Shared by both handlers. The outer connection owns it and deletes it when that handler is
  // disconnected, at the latest with the context; the session's handler only borrows the pointer,
  // so the outer connection must outlast its use.
  struct Automation {
    std::string name;
    std::function<WebKitWebView*()> main_view;
  };
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect_data(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* automation = static_cast<Automation*>(data);
        const ApplicationInfoPtr info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), automation->name.c_str());
        webkit_automation_session_set_application_info(session, info.get());
        // The session drives the existing main window instead of opening a new one.
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                           return static_cast<Automation*>(d)->main_view();
                         }),
                         data);
      }),
      new Automation{package.product_name, std::move(main_view)},
      [](gpointer data, GClosure*) { delete static_cast<Automation*>(data); }, GConnectFlags(0));
}

}  // namespace kalvoren::platform::gtk
