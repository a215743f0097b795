#include <libsoup/soup.h>

#include <atomic>

#include "platform/gtk/shell.h"

namespace kalvoren::platform::gtk {

namespace {

SchemeRequest to_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  out.url = webkit_uri_scheme_request_get_uri(request);
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) out.headers.emplace_back(name, value);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[16384];
    gssize n;
    while ((n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0)
      out.body.insert(out.body.end(), buffer, buffer + n);
    g_object_unref(body);
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The body moves into the stream without a copy.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
  const gsize size = g_bytes_get_size(bytes);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  auto reply = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

}  // namespace

void register_scheme(WebKitWebContext* context, const char* scheme, SchemeHandler handler) {
  auto* owned = new SchemeHandler(std::move(handler));
  webkit_web_context_register_uri_scheme(
      context, scheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        // The request stays referenced until it is answered; one that never is (a call with a
        // wrong invoke key) keeps its reference, so that the page's promise stays pending.
        g_object_ref(request);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Respond respond = [request, answered](SchemeResponse response) {
          if (answered->exchange(true)) return;
          auto answer = [request, response = std::move(response)]() mutable {
            finish(request, std::move(response));
            g_object_unref(request);
          };
          // On the main thread already (the app:// scheme): answer at once.
          if (g_main_context_is_owner(g_main_context_default())) return answer();
          post_to_main(std::move(answer));
        };
        (*static_cast<SchemeHandler*>(data))(request, to_request(request), std::move(respond));
      },
      owned, [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

void post_to_main(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kalvoren::platform::gtk
