#include "ui/theme/TitleWidth.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <algorithm>

namespace quillfern {
namespace {

// Three buttons, the window menu or icon and the margins of openbox's and xfwm4's own themes,
// with some to spare.
constexpr int kTitleBarButtons = 150;

}  // namespace

int titleBarWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.1);
  return QFontMetrics(font).horizontalAdvance(title) + kTitleBarButtons;
}

void widenForTitle(QMessageBox& box) {
  const int wanted = titleBarWidth(box.windowTitle());
  // A message box fixes its own size from its layout when it is shown, past any minimum set on
  // it: the room goes in as a spacer across the layout.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) {
    box.setMinimumWidth(wanted);
    return;
  }
  const QMargins margins = grid->contentsMargins();
  const int inner = std::max(0, wanted - margins.left() - margins.right());
  grid->addItem(new QSpacerItem(inner, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
}

}  // namespace quillfern
