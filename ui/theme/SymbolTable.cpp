#include "ui/theme/SymbolTable.h"

#include <QPainter>
#include <QSvgRenderer>

#include "ui/theme/QtTheme.h"
#include <array>
#include <map>
#include <mutex>
#include <utility>

namespace quillfern {
namespace {

constexpr std::array kSymbols{
    IconFile{"paperplane", ":/symbols/paperplane.svg"},
    IconFile{"slider.horizontal.3", ":/symbols/slider.horizontal.3.svg"},
    IconFile{"clock.arrow.circlepath", ":/symbols/clock.arrow.circlepath.svg"},
    IconFile{"chevron.down", ":/symbols/chevron.down.svg"},
    IconFile{"chevron.left", ":/symbols/chevron.left.svg"},
    IconFile{"doc.on.doc", ":/symbols/doc.on.doc.svg"},
    IconFile{"stop.fill", ":/symbols/stop.fill.svg"},
    IconFile{"doc.fill", ":/symbols/doc.fill.svg"},
    IconFile{"calendar", ":/symbols/calendar.svg"},
    IconFile{"folder.fill", ":/symbols/folder.fill.svg"},
    // The assistant window's shelves.
    IconFile{"text.document.fill", ":/symbols/text.document.fill.svg"},
    IconFile{"hand.tap", ":/symbols/hand.tap.svg"},
    IconFile{"plus", ":/symbols/plus.svg"},
    // The settings window.
    IconFile{"doc.richtext", ":/symbols/doc.richtext.svg"},
    IconFile{"lock.square", ":/symbols/lock.square.svg"},
    IconFile{"keyboard", ":/symbols/keyboard.svg"},
    IconFile{"pause.circle", ":/symbols/pause.circle.svg"},
    IconFile{"trash", ":/symbols/trash.svg"},
    IconFile{"link.badge.plus", ":/symbols/link.badge.plus.svg"},
    IconFile{"exclamationmark.triangle", ":/symbols/exclamationmark.triangle.svg"},
    IconFile{"desktopcomputer", ":/symbols/desktopcomputer.svg"},
    // The assistant's feedback row.
    IconFile{"hand.thumbsup", ":/symbols/hand.thumbsup.svg"},
    IconFile{"hand.thumbsup.fill", ":/symbols/hand.thumbsup.fill.svg"},
    IconFile{"hand.thumbsdown", ":/symbols/hand.thumbsdown.svg"},
    IconFile{"hand.thumbsdown.fill", ":/symbols/hand.thumbsdown.fill.svg"},
    IconFile{"info.circle", ":/symbols/info.circle.svg"},
};

// The custom images: the result icons (one per source table), then the about window's.
constexpr std::array kImages{
    IconFile{"google_drive_logo", ":/images/google_drive_logo.svg"},
    IconFile{"gmail_logo", ":/images/gmail_logo.svg"},
    IconFile{"dropbox_logo", ":/images/dropbox_logo.svg"},
    IconFile{"slack_logo", ":/images/slack_logo.svg"},
    IconFile{"onedrive_logo", ":/images/onedrive_logo.svg"},
    IconFile{"outlook_logo", ":/images/outlook_logo.svg"},
    IconFile{"google_calendar_logo", ":/images/google_calendar_logo.svg"},
    IconFile{"teams_logo", ":/images/teams_logo.svg"},
    IconFile{"box_logo", ":/images/box_logo.svg"},
    IconFile{"nux_logo", ":/images/nux_logo.svg"},
    IconFile{"discord_logo", ":/images/discord_logo.svg"},
    // The service icons of the account window.
    IconFile{"google_logo", ":/images/google_logo.svg"},
    IconFile{"microsoft_logo", ":/images/microsoft_logo.svg"},
    // The first run's shortcut page.
    IconFile{"keyboard_shortcut", ":/images/keyboard_shortcut.svg"},
    IconFile{"keyboard_shortcut_dark", ":/images/keyboard_shortcut_dark.svg"},
};

QString find(std::span<const IconFile> table, std::string_view name) {
  for (const auto& entry : table)
    if (entry.name == name) return QString::fromUtf8(entry.file.data(), entry.file.size());
  return {};
}

}  // namespace

std::span<const IconFile> symbolTable() { return kSymbols; }
std::span<const IconFile> imageTable() { return kImages; }

QString symbolPath(std::string_view name) { return find(kSymbols, name); }
QString imagePath(std::string_view name) { return find(kImages, name); }

QIcon symbolIcon(std::string_view name) { return symbolIcon(name, symbolColor()); }

QIcon symbolIcon(std::string_view name, const QColor& tint) {
  const auto path = symbolPath(name);
  if (path.isEmpty()) return QIcon();
  if (!tint.isValid()) return QIcon(path);
  // Views ask again on every redraw: each tinted symbol is drawn once.
  static std::mutex mutex;
  static std::map<std::pair<QString, QRgb>, QIcon> drawn;
  std::lock_guard lock(mutex);
  auto& icon = drawn[{path, tint.rgba()}];
  if (icon.isNull()) {
    // At the sizes the views use; others scale from them.
    for (int width : {12, 14, 16, 20, 24, 32, 48})
      for (qreal ratio : {1.0, 2.0})
        icon.addPixmap(tintedPixmap(iconPixmap(path, width, ratio), tint));
  }
  return icon;
}

QIcon applicationIcon() {
  // Drawn here at the sizes window managers and panels ask for, rather than left to an icon
  // engine plugin that an installation may lack.
  QIcon icon;
  for (int width : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(iconPixmap(kApplicationIconPath, width));
  return icon;
}

QColor symbolColor() {
  // The symbols' own grey falls below the contrast a control needs on the dark background:
  // they take the theme's grey, which reads on both.
  return themePalette().color(QPalette::PlaceholderText);
}

QPixmap iconPixmap(const QString& path, int width, qreal devicePixelRatio) {
  QSvgRenderer renderer(path);
  if (!renderer.isValid() || width <= 0) return {};
  const QSizeF size = renderer.defaultSize();
  const int height = size.width() > 0 ? qRound(width * size.height() / size.width()) : width;
  QPixmap pixmap(QSize(width, height) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter, QRectF(0, 0, width, height));
  return pixmap;
}

}  // namespace quillfern
