#include "ui/menubar/qt/MenubarAlertView.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace quillfern {

MenubarAlertView::Ticker MenubarAlertView::standardTicker() {
  return [](QObject* owner, std::function<void()> tick) {
    auto* timer = new QTimer(owner);
    timer->setInterval(MenubarAlertModel::kCycleMilliseconds);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(tick));
    timer->start();
  };
}

QColor MenubarAlertView::colorOf(MenubarAlertModel::DisplayColor color, const QWidget& widget) {
  switch (color) {
    case MenubarAlertModel::DisplayColor::orange:
      return QColor(0xFF, 0x95, 0x00);
    case MenubarAlertModel::DisplayColor::red:
      return QColor(0xFF, 0x3B, 0x30);
    case MenubarAlertModel::DisplayColor::label:
      break;
  }
  return widget.palette().color(QPalette::WindowText);
}

MenubarAlertView::MenubarAlertView(MenubarAlertModel& model, const Ticker& ticker, QWidget* parent)
    : QWidget(parent), model_(model), line_(new QLabel(this)) {
  setMinimumSize(200, 40);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 5, 6, 0);
  line_->setTextFormat(Qt::PlainText);  // the alert's text as it stands
  line_->setAlignment(Qt::AlignCenter);
  line_->setWordWrap(true);
  line_->setMinimumHeight(40);
  QFont font = line_->font();
  font.setWeight(QFont::Light);
  line_->setFont(font);
  layout->addWidget(line_);
  model_.onChange([this] { redraw(); });
  if (ticker) ticker(this, [this] { model_.showNextAlert(); });
  redraw();
}

void MenubarAlertView::redraw() {
  line_->setText(QString::fromStdString(model_.currentAlertText()));
  QPalette palette = line_->palette();
  palette.setColor(QPalette::WindowText, colorOf(model_.currentDisplayColor(), *this));
  line_->setPalette(palette);
  setCursor(model_.currentClickTarget().empty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void MenubarAlertView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    model_.click();
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace quillfern
