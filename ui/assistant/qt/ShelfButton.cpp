#include "ui/assistant/qt/ShelfButton.h"

#include <QApplication>

#include "ui/theme/SymbolTable.h"

namespace quillfern {

QToolButton* symbolButton(const char* symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(symbolIcon(symbol));
  button->setIconSize({16, 16});
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

void markOpen(QToolButton* button, bool open) {
  button->setAutoRaise(!open);
  button->setAutoFillBackground(open);
  QPalette p = button->palette();
  p.setColor(QPalette::Button,
             open ? QColor(0, 122, 255) : QApplication::palette().color(QPalette::Button));
  button->setPalette(p);
}

}  // namespace quillfern
