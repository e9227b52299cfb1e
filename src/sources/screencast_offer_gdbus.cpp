#include <gio/gio.h>

#include "sources/gio_handles_gdbus.h"
#include "sources/screencast_offer_portal.h"

namespace sorvan::sources {
namespace {

uint32_t u32_member(GVariant* dict, const char* key) {
  guint32 value = 0;
  if (!g_variant_lookup(dict, key, "u", &value)) return 0;
  return value;
}

}  // namespace

std::expected<ScreenCastOffer, std::string> probe_screencast_portal() {
  std::string error;
  const DBusConnectionPtr bus = connect_session_bus(error);
  if (!bus) return std::unexpected("no session bus: " + error);
  GError* raw = nullptr;
  // The first call may start the portal, which takes a moment.
  const VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", "org.freedesktop.portal.ScreenCast"), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw));
  const ErrorPtr failure(raw);
  if (!reply) return std::unexpected("no ScreenCast portal: " + message_of(failure.get()));
  const VariantPtr properties(g_variant_get_child_value(reply.get(), 0));
  ScreenCastOffer offer;
  offer.source_types = u32_member(properties.get(), "AvailableSourceTypes");
  offer.cursor_modes = u32_member(properties.get(), "AvailableCursorModes");
  offer.version = u32_member(properties.get(), "version");
  if (offer.source_types == 0) return std::unexpected("the ScreenCast portal offers no sources");
  return offer;
}

}  // namespace sorvan::sources
