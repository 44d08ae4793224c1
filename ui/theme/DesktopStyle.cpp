#include "ui/theme/DesktopStyle.h"

#include <gio/gio.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace quillfern {
namespace {

std::optional<std::uint32_t> readPortalColorScheme() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  auto call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                             "/org/freedesktop/portal/desktop",
                                             "org.freedesktop.portal.Settings", "Read");
  call << QString("org.freedesktop.appearance") << QString("color-scheme");
  // A desktop without the portal answers at once with an error; a hung one must not hold up
  // the first window for long.
  const auto reply = bus.call(call, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return std::nullopt;
  // Read wraps the value in a variant, and older portals wrap it twice.
  QVariant value = reply.arguments().front();
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth)
    value = value.value<QDBusVariant>().variant();
  bool ok = false;
  const auto scheme = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  return scheme;
}

std::optional<std::string> readGnomeColorScheme() {
  // g_settings_new aborts the process on a schema that is not installed: look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return std::nullopt;
  const bool hasKey = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!hasKey) return std::nullopt;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  gchar* value = g_settings_get_string(settings, "color-scheme");
  std::string text = value ? value : "";
  g_free(value);
  g_object_unref(settings);
  return text;
}

}  // namespace

InterfaceStyle resolveDesktopStyle(const DesktopStyleSources& sources) {
  if (sources.portalColorScheme) {
    if (const auto scheme = sources.portalColorScheme())
      return *scheme == 1 ? InterfaceStyle::Dark : InterfaceStyle::Light;
  }
  if (sources.gnomeColorScheme) {
    if (const auto scheme = sources.gnomeColorScheme())
      return *scheme == "prefer-dark" ? InterfaceStyle::Dark : InterfaceStyle::Light;
  }
  return InterfaceStyle::Light;
}

DesktopStyleSources systemDesktopStyleSources() {
  return {readPortalColorScheme, readGnomeColorScheme};
}

InterfaceStyle readDesktopStyle() { return resolveDesktopStyle(systemDesktopStyleSources()); }

}  // namespace quillfern
