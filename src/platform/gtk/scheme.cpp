/*
 * Serves custom URI schemes to WebKit: a request is copied into plain values and passed to a
 * handler, and the answer is turned back into a WebKit response. A PendingRequest links the two
 * halves; it holds a reference to the request and gives it up once, through answer() or, if nobody
 * answered, through its destructor. Both routes pass through on_main, so the request is finished
 * on the thread that runs the main loop, whichever thread the answer came from.
 */
#include <libsoup/soup.h>

#include <exception>
#include <iostream>

#include "platform/gtk/shell.h"

namespace kalvoren::platform::gtk {

namespace {

// The request as plain values; a body that cannot be read fails the request.
std::expected<base::SchemeRequest, std::string> to_request(WebKitURISchemeRequest* request) {
  base::SchemeRequest out;
  out.url = webkit_uri_scheme_request_get_uri(request);
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) out.headers.emplace_back(name, value);
  }
  if (auto body = adopt(webkit_uri_scheme_request_get_http_body(request))) {
    char buffer[16384];
    for (;;) {
      GError* raw_error = nullptr;
      // A read may return less than the buffer holds, so only 0 ends the loop: a body of 20000
      // bytes takes at least two reads with data, as one gives at most 16384, and then one that
      // returns 0.
      const gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, &raw_error);
      GErrorPtr error(raw_error);
      if (n < 0) return std::unexpected("failed to read the request body: " + std::string(error ? error->message : "unknown error"));
      if (n == 0) break;
      out.body.insert(out.body.end(), buffer, buffer + n);
    }
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, base::SchemeResponse response) {
  // The body moves into the stream without a copy.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  // The heap vector lives until the last reference to the bytes goes. The stream takes its own
  // reference, so dropping ours when this function returns does not free data still to be read.
  const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
      g_bytes_new_with_free_func(body->data(), body->size(),
                                 [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body),
      &g_bytes_unref);
  const gsize size = g_bytes_get_size(bytes.get());
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));

  auto reply = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // A content type is set on the reply and also stays in the header list; if it came twice, the
    // later one would win on the reply.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void finish_dropped(WebKitURISchemeRequest* request) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the request was dropped"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Tests who owns the default context now, not a stored thread id: before the loop runs, even the
// main thread may get false, and its work is then queued.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `work` now on the main thread, else queues it there.
void on_main(std::function<void()> work) {
  if (on_main_thread()) return work();
  run_on_main(std::move(work));
}

}  // namespace

PendingRequest::PendingRequest(WebKitURISchemeRequest* request) : request_(retain(request)) {}

PendingRequest::~PendingRequest() {
  if (answered_) return;
  // std::function needs a copyable closure, hence the shared_ptr; it drops the reference when the
  // closure is destroyed.
  on_main([request = std::shared_ptr<WebKitURISchemeRequest>(request_.release(), GObjectUnref{})] {
    finish_dropped(request.get());
  });
}

void PendingRequest::answer(base::SchemeResponse response) {
  // The exchange is atomic, so of two threads answering together one sees false and goes on, and
  // the destructor then finds nothing to do.
  if (answered_.exchange(true)) return;
  on_main([request = std::shared_ptr<WebKitURISchemeRequest>(request_.release(), GObjectUnref{}),
           response = std::move(response)]() mutable { finish(request.get(), std::move(response)); });
}

void register_scheme(WebKitWebContext* context, const char* scheme, SchemeHandler handler) {
  auto* owned = new SchemeHandler(std::move(handler));
  webkit_web_context_register_uri_scheme(
      context, scheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        // Made before the try block so that the catch can still answer. If the handler neither
        // answers nor keeps a copy, the request ends with the cancelled error when this callback
        // returns.
        auto pending = std::make_shared<PendingRequest>(request);
        // Nothing may throw through WebKit's C code: a handler's failure is a 500 answer.
        try {
          auto plain = to_request(request);
          if (!plain) {
            base::SchemeResponse failure{.status = 500, .headers = {{"Content-Type", "text/plain"}}};
            failure.body.assign(plain.error().begin(), plain.error().end());
            return pending->answer(std::move(failure));
          }
          (*static_cast<SchemeHandler*>(data))(request, std::move(*plain), pending);
        } catch (const std::exception& error) {
          std::cerr << "kalvoren: a scheme request failed: " << error.what() << std::endl;
          // Does nothing if the handler had answered before it threw.
          pending->answer({.status = 500, .headers = {{"Content-Type", "text/plain"}}, .body = {}});
        }
      },
      owned, [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

void run_on_main(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  // At default priority the work does not wait behind GTK's redraws, as it would at idle priority.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Nothing may throw through GLib's C code.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& error) {
          std::cerr << "kalvoren: main-thread work failed: " << error.what() << std::endl;
        } catch (...) {
          std::cerr << "kalvoren: main-thread work failed" << std::endl;
        }
        // Runs once; removing the source calls the destroy function below, which frees the work
        // and what it captured.
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kalvoren::platform::gtk
