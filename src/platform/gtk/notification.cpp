// Desktop notifications through the session's notification service (org.freedesktop.Notifications).
#include <gio/gio.h>

#include <memory>

#include "platform/gtk/gobject_ptr.h"
#include "platform/notification_text.h"
#include "platform/platform.h"

namespace kalvoren::platform {

namespace {
// A desktop without a notification service must not hold the caller up for long.
constexpr int kCallTimeoutMs = 5000;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
}  // namespace

void notify_desktop(const std::string& summary, const std::string& body) {
  // Without the desktop's session bus there is nobody to tell (and GLib would start a bus of
  // its own for the display).
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  GError* raw_error = nullptr;
  const auto bus = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  gtk::GErrorPtr bus_error(raw_error);
  if (!bus) return;
  raw_error = nullptr;
  // The summary is plain text; the body may be read as markup.
  const std::string summary_text = valid_utf8(summary), body_text = notification_body(body);
  const std::unique_ptr<GVariant, VariantUnref> reply(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "Notify",
                                  g_variant_new("(susssasa{sv}i)", "Kalvoren", 0u, "com.tavelle.kalvoren",
                                                summary_text.c_str(), body_text.c_str(), nullptr, nullptr, -1),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_error));
  // Nobody to show it (no service, or it failed): standard error has said it already.
  gtk::GErrorPtr call_error(raw_error);
}

}  // namespace kalvoren::platform
