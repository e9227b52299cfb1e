#pragma once

// Owning handles for the GLib/GIO objects the portal code uses.

#include <gio/gio.h>

#include <memory>
#include <string>

namespace sorvan::sources {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GMainContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

using DBusConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using MainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

inline std::string message_of(const GError* e) {
  return e && e->message ? e->message : "unknown";
}

// A private connection to the session bus, so that closing it ends everything we asked for there.
// Its signals and replies go to the thread-default main context of the caller.
inline std::unique_ptr<GDBusConnection, GObjectUnref> connect_session_bus(std::string& error) {
  GError* raw = nullptr;
  const GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!address) {
    error = message_of(raw);
    if (raw) g_error_free(raw);
    return nullptr;
  }
  DBusConnectionPtr connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  if (!connection) {
    error = message_of(raw);
    if (raw) g_error_free(raw);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

}  // namespace sorvan::sources
