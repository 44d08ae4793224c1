#include "app/qt/MenubarIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace quillfern {

std::optional<QColor> badgeColor(std::string_view name) {
  if (name == "red") return QColor(0xFF, 0x3B, 0x30);
  if (name == "yellow") return QColor(0xFF, 0xCC, 0x00);
  if (name == "orange") return QColor(0xFF, 0x95, 0x00);
  if (name == "blue") return QColor(0x00, 0x7A, 0xFF);
  return std::nullopt;
}

QPixmap menubarIconPixmap(std::string_view colorName, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 22-unit grid: 20 units of artwork with a margin of 1.
  painter.scale(size / 22.0, size / 22.0);

  const QRectF square(1.5, 1.5, 19, 19);
  painter.setPen(QPen(QColor(255, 255, 255, 210), 1.0));
  painter.setBrush(Qt::black);
  painter.drawRoundedRect(square, 5, 5);

  // The quill: a leaf-shaped vane along the diagonal and its shaft.
  QPainterPath vane;
  vane.moveTo(6.0, 16.0);
  vane.cubicTo(6.5, 10.0, 10.5, 5.5, 16.5, 5.0);
  vane.cubicTo(16.0, 11.0, 12.0, 15.5, 6.0, 16.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xF2, 0xF2, 0xF2));
  painter.drawPath(vane);
  painter.setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(6.0, 16.0), QPointF(14.0, 8.0));
  painter.setPen(QPen(QColor(0xF2, 0xF2, 0xF2), 1.2, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(4.5, 17.5), QPointF(6.5, 15.5));

  if (const auto color = badgeColor(colorName)) {
    // 12 units across at the bottom right of the centre, edged like the square so that it
    // reads on either panel.
    painter.setPen(QPen(QColor(255, 255, 255, 230), 1.0));
    painter.setBrush(*color);
    painter.drawEllipse(QRectF(9.5, 9.5, 12, 12));
  }
  return pixmap;
}

QIcon menubarIcon(std::string_view colorName) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(menubarIconPixmap(colorName, size));
  return icon;
}

}  // namespace quillfern
