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

QColor selectionColor() { return QColor(0x00, 0x66, 0xD6); }

QColor errorTextColorFor(InterfaceStyle style) {
  return style == InterfaceStyle::Dark ? QColor(0xFF, 0x7B, 0x72) : QColor(0xC0, 0x1C, 0x28);
}

QColor warningTextColorFor(InterfaceStyle style) {
  return style == InterfaceStyle::Dark ? QColor(0xFF, 0xA3, 0x48) : QColor(0xB5, 0x4E, 0x00);
}

InterfaceStyle styleOf(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128 ? InterfaceStyle::Dark
                                                           : InterfaceStyle::Light;
}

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
  // The style lightens a dark button's face further (and a default one's more, with the
  // highlight): on it the theme's pale blue falls below 4.5:1, a near white does not.
  palette.setColor(QPalette::ButtonText, dark ? QColor(0xF0, 0xF5, 0xFF) : text);
  // Placeholders and the grey status lines.
  palette.setColor(QPalette::PlaceholderText, dark ? QColor(163, 173, 189) : QColor(104, 104, 112));
  palette.setColor(QPalette::Link, dark ? QColor(100, 170, 255) : QColor(0, 102, 214));
  palette.setColor(QPalette::Highlight, selectionColor());
  palette.setColor(QPalette::HighlightedText, Qt::white);
  // The style draws frames, check box edges and separators from these: on the dark
  // background they must stand out as well as on the light one.
  palette.setColor(QPalette::Light, dark ? window.lighter(170) : QColor(Qt::white));
  palette.setColor(QPalette::Midlight, dark ? window.lighter(150) : window.darker(110));
  palette.setColor(QPalette::Mid, dark ? QColor(140, 152, 172) : QColor(128, 128, 136));
  palette.setColor(QPalette::Dark, dark ? QColor(140, 152, 172) : QColor(120, 120, 128));
  palette.setColor(QPalette::Shadow, dark ? QColor(10, 12, 18) : QColor(60, 60, 66));
  // A control that takes no input must not look like one that does: its text and
  // placeholder greyed, fields and buttons filled flat in a tone of their own, no accent on
  // a selection. The grey still reads (about 3:1) so that what it says can be understood.
  const QColor offText = dark ? QColor(0x80, 0x8B, 0x9E) : QColor(0x86, 0x86, 0x8E);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                    QPalette::PlaceholderText, QPalette::HighlightedText})
    palette.setColor(QPalette::Disabled, role, offText);
  const QColor offFill = dark ? QColor(0x36, 0x40, 0x54) : QColor(0xEE, 0xEE, 0xF1);
  palette.setColor(QPalette::Disabled, QPalette::Base, offFill);
  palette.setColor(QPalette::Disabled, QPalette::Button, offFill);
  palette.setColor(QPalette::Disabled, QPalette::Highlight, dark ? QColor(0x3A, 0x44, 0x56)
                                                                 : QColor(0xD8, 0xD8, 0xDE));
  palette.setColor(QPalette::Disabled, QPalette::Link, offText);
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
