#include "ui/theme/QtTheme.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>

#include "ui/theme/Theme.h"
#include "ui/theme/ThemeStyle.h"

namespace quillfern {

QColor toQColor(const RgbaColor& color) {
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

QColor accentColorFor(InterfaceStyle style) {
  return style == InterfaceStyle::Dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
}

QColor accentColor() { return accentColorFor(currentInterfaceStyle()); }

QPixmap tintedPixmap(const QPixmap& source, const QColor& color) {
  QPixmap result(source.size());
  result.setDevicePixelRatio(source.devicePixelRatio());
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.drawPixmap(0, 0, source);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), color);
  return result;
}

QPalette themePaletteFor(InterfaceStyle style) {
  const auto colors = backgroundPaletteFor(style);
  const QColor text = toQColor(themeTextColorFor(style));
  const QColor window = toQColor(colors[1]);
  const bool dark = style == InterfaceStyle::Dark;
  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, dark ? window.darker(115) : QColor(Qt::white));
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, dark ? window.lighter(130) : window.darker(104));
  palette.setColor(QPalette::ButtonText, text);
  // Placeholders and the grey status lines.
  palette.setColor(QPalette::PlaceholderText, dark ? QColor(163, 173, 189) : QColor(104, 104, 112));
  palette.setColor(QPalette::Link, dark ? QColor(100, 170, 255) : QColor(0, 102, 214));
  palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  // The style draws frames, check box edges and separators from these: on the dark
  // background they must stand out as well as on the light one.
  palette.setColor(QPalette::Light, dark ? window.lighter(170) : QColor(Qt::white));
  palette.setColor(QPalette::Midlight, dark ? window.lighter(150) : window.darker(110));
  palette.setColor(QPalette::Mid, dark ? QColor(140, 152, 172) : QColor(128, 128, 136));
  palette.setColor(QPalette::Dark, dark ? QColor(140, 152, 172) : QColor(120, 120, 128));
  palette.setColor(QPalette::Shadow, dark ? QColor(10, 12, 18) : QColor(60, 60, 66));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    QColor off = palette.color(role);
    off.setAlphaF(0.45f);
    palette.setColor(QPalette::Disabled, role, off);
  }
  return palette;
}

QPalette themePalette() { return themePaletteFor(currentInterfaceStyle()); }

QColor secondaryTextColor() { return themePalette().color(QPalette::PlaceholderText); }

QColor windowEdgeColor() {
  return currentInterfaceStyle() == InterfaceStyle::Dark ? QColor(255, 255, 255, 60)
                                                         : QColor(0, 0, 0, 40);
}

void applyApplicationTheme() {
  // Palettes set on a window do not reach what Qt draws through its style for every widget
  // (menus, dialogs, tooltips): the application palette does. The style first, as setting it
  // resets the palette.
  QApplication::setStyle(new ThemeStyle);
  QApplication::setPalette(themePalette());
}

ThemeBackground::ThemeBackground(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(false);
}

void ThemeBackground::paintEvent(QPaintEvent*) {
  const auto& colors = backgroundPalette();
  QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
  gradient.setColorAt(0.0, toQColor(colors[0]));
  gradient.setColorAt(0.5, toQColor(colors[1]));
  gradient.setColorAt(1.0, toQColor(colors[2]));
  QPainter painter(this);
  painter.fillRect(rect(), gradient);
}

QuillfernText::QuillfernText(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, toQColor(themeTextColor()));
  setPalette(p);
}

}  // namespace quillfern
