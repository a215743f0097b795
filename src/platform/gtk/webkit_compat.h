#pragma once
// Every call whose form depends on the WebKitGTK version, in one place.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace kalvoren::platform::gtk::compat {

// Runs script text in the page's main world; the result is not wanted.
inline void evaluate_script(WebKitWebView* web_view, const std::string& script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_evaluate_javascript(web_view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
#else
  webkit_web_view_run_javascript(web_view, script.c_str(), nullptr, nullptr, nullptr);
#endif
}

// The text of a script message, when the page posted a string.
inline std::optional<std::string> message_text(WebKitJavascriptResult* message) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return std::nullopt;
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

inline void register_message_handler(WebKitUserContentManager* content, const char* name) {
  webkit_user_content_manager_register_script_message_handler(content, name);
}

}  // namespace kalvoren::platform::gtk::compat
