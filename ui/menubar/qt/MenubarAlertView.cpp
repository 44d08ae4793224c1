/*
 * Draws the model's one line and passes ticks and clicks to it. Each tick asks the model for its
 * next alert; when the line changes, the model calls back and redraw copies text, colour and
 * cursor out of it, so the view keeps no alert state of its own.
 */
#include "ui/menubar/qt/MenubarAlertView.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/theme/QtTheme.h"

namespace quillfern {

// The timer is a child of the owner and goes with it; the first tick comes after a full 3000 ms.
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
    // The desktop's own red and orange fall short of the contrast text needs: the theme's
    // tints of them read on the popover in either style.
    case MenubarAlertModel::DisplayColor::orange:
      return warningTextColorFor(styleOf(widget.palette()));
    case MenubarAlertModel::DisplayColor::red:
      return errorTextColorFor(styleOf(widget.palette()));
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
  layout->addWidget(line_);
  model_.onChange([this] { redraw(); });
  if (ticker) ticker(this, [this] { model_.showNextAlert(); });
  // onChange reports only later changes, so what the model already holds is drawn here.
  redraw();
}

void MenubarAlertView::redraw() {
  line_->setText(QString::fromStdString(model_.currentAlertText()));
  QPalette palette = line_->palette();
  // The colour comes from this widget's palette, not the label's: after a red alert the label's
  // WindowText is red, and a plain line would stay red.
  palette.setColor(QPalette::WindowText, colorOf(model_.currentDisplayColor(), *this));
  line_->setPalette(palette);
  setCursor(model_.currentClickTarget().empty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void MenubarAlertView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    model_.click();
  }
  // The base class ignores the event, which passes it on to the parent.
  QWidget::mouseReleaseEvent(event);
}

}  // namespace quillfern
