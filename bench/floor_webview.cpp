// The floor for a cold start: a bare WebKitGTK window that loads the same page from the same
// compressed table through a custom scheme, with nothing else (no bridge, no menu, no plugins).
// Prints "page loaded" when the main frame has finished loading.
#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "assets/asset_table.h"

namespace {

const char* type_of(const std::string& key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "application/font-woff";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& entry : kalvoren::assets::kPageAssets) {
    if (entry.key != path) continue;
    // One-shot decode into a buffer generous enough for the page's files.
    size_t size = entry.data.size() * 8 + 65536;
    auto* out = new std::vector<std::uint8_t>(size);
    BrotliDecoderDecompress(entry.data.size(), entry.data.data(), &size, out->data());
    out->resize(size);
    GBytes* bytes = g_bytes_new_with_free_func(out->data(), out->size(), [](gpointer p) {
      delete static_cast<std::vector<std::uint8_t>*>(p);
    }, out);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, g_bytes_get_size(bytes), type_of(path));
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "app");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 1024);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) g_print("page loaded\n");
                   }), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
