/*
 * Hands a script message from a window's page to the bridge, together with the page's current
 * address. Messages that are not strings, or whose window is gone, are dropped.
 */
#include "platform/gtk/shell.h"

namespace kalvoren::platform::gtk {

void Shell::on_ipc_message(const std::string& label, WebKitJavascriptResult* message) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  WindowView* view = find_window(label);
  if (!view || !jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  const char* uri = webkit_web_view_get_uri(view->web_view);
  // The reply captures the label instead of the view pointer, which may no longer be valid when a
  // later answer arrives.
  bridge::handle_ipc_message(ipc_, text.get(), label, uri ? uri : "",
                             [this, label](std::string script) { evaluate(label, std::move(script)); });
}

}  // namespace kalvoren::platform::gtk
