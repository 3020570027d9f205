#include "shell/extensions/notification/desktop_notifier.hpp"

#include <memory>

namespace shell {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

// GVariant strings must be UTF-8; anything else is mended rather than refused.
GVariant* utf8_string(const std::string& text) {
  return g_variant_new_take_string(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

}  // namespace

DesktopNotifier::~DesktopNotifier() {
  if (connection_) g_object_unref(connection_);
}

GDBusConnection* DesktopNotifier::connection_locked() {
  if (connection_ && g_dbus_connection_is_closed(connection_)) {
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  if (connection_) return connection_;

  GError* raw_error = nullptr;
  std::unique_ptr<gchar, GFree> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!address) return nullptr;
  raw_error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error);
  error.reset(raw_error);
  return connection_;
}

void DesktopNotifier::notify(const NotifyRequest& request) {
  std::lock_guard lock(mutex_);
  GDBusConnection* connection = connection_locked();
  if (!connection) return;

  GVariant* actions = g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0);
  GVariant* hints = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  GVariant* fields[] = {
      utf8_string(request.app_name),
      g_variant_new_uint32(0),  // replaces no earlier notification
      utf8_string(request.icon),
      utf8_string(request.summary),
      utf8_string(request.body),
      actions,
      hints,
      g_variant_new_int32(-1),  // the service's default display time
  };
  // The floating tuple is consumed by the call. Without a callback GDBus sends the call with
  // "no reply expected" and returns at once.
  g_dbus_connection_call(connection, "org.freedesktop.Notifications",
                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "Notify", g_variant_new_tuple(fields, G_N_ELEMENTS(fields)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace shell
