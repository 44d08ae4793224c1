#include "ui/theme/QtTheme.h"

#include <QLinearGradient>
#include <QPainter>

#include "ui/theme/Theme.h"

namespace quillfern {

QColor toQColor(const RgbaColor& color) {
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

QColor accentColor() {
  return currentInterfaceStyle() == InterfaceStyle::Dark ? QColor(0x0A, 0x84, 0xFF)
                                                         : QColor(0x00, 0x7A, 0xFF);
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

QPalette themePalette() {
  const auto& colors = backgroundPalette();
  const QColor text = toQColor(themeTextColor());
  const QColor window = toQColor(colors[1]);
  const bool dark = currentInterfaceStyle() == InterfaceStyle::Dark;
  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, dark ? window.darker(115) : QColor(Qt::white));
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, dark ? window.lighter(130) : window.darker(104));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::PlaceholderText, dark ? QColor(150, 160, 180) : QColor(120, 120, 130));
  palette.setColor(QPalette::Link, dark ? QColor(100, 170, 255) : QColor(0, 110, 230));
  palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  return palette;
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
