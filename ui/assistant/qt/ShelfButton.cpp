/*
 * Makes icon-only buttons and marks them as open or closed. symbolButton() stores the symbol's
 * name as a property on the button, and markOpen() reads it back to draw the icon again in the
 * other colour.
 */
#include "ui/assistant/qt/ShelfButton.h"

#include <QApplication>

#include "ui/theme/SymbolTable.h"

namespace quillfern {

void nameIconButton(QAbstractButton* button, const QString& name) {
  button->setToolTip(name);
  button->setAccessibleName(name);
}

QToolButton* symbolButton(const char* symbol, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  nameIconButton(button, name);
  button->setProperty("symbol", QString::fromUtf8(symbol));
  button->setIcon(symbolIcon(symbol));
  button->setIconSize({16, 16});
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

void markOpen(QToolButton* button, bool open) {
  // Called on every redraw: only a change repaints the icon.
  const QVariant was = button->property("open");
  // A property not set yet is invalid, so the first call goes through even when open is false.
  if (was.isValid() && was.toBool() == open) return;
  button->setProperty("open", open);
  // Auto raise shows the button's panel only under the mouse; with it off, the blue stays visible.
  button->setAutoRaise(!open);
  button->setAutoFillBackground(open);
  QPalette p = button->palette();
  p.setColor(QPalette::Button,
             open ? QColor(0, 122, 255) : QApplication::palette().color(QPalette::Button));
  button->setPalette(p);
  // White on the blue, the theme's grey otherwise.
  const QString symbol = button->property("symbol").toString();
  // A button without the stored symbol, such as one only given a name, keeps its icon.
  if (!symbol.isEmpty()) {
    const std::string name = symbol.toStdString();
    button->setIcon(open ? symbolIcon(name, Qt::white) : symbolIcon(name));
  }
}

}  // namespace quillfern
