#include "ui/assistant/qt/HistoryView.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/theme/MouseInsideModifier.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/Theme.h"

namespace quillfern {

HistoryEntryView::HistoryEntryView(HistoryModel::Row row, std::function<void(const Uuid&)> callback,
                                   QWidget* parent)
    : QWidget(parent), row_(std::move(row)), callback_(std::move(callback)) {
  setObjectName("historyEntry");
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 3, 0, 3);
  query_ = new QuillfernText(QString::fromStdString(row_.lastQuery), this);
  // A long question wraps; the layouts ask it its height for the width it gets, so the row
  // grows with it and the time stays at the trailing edge, centred on the question.
  query_->setWordWrap(true);
  QSizePolicy wraps(QSizePolicy::Expanding, QSizePolicy::Preferred);
  wraps.setHeightForWidth(true);
  query_->setSizePolicy(wraps);
  line->addSpacing(20);
  line->addWidget(query_, 1);
  time_ = new QLabel(QString::fromStdString(row_.timeText), this);
  time_->setTextFormat(Qt::PlainText);
  // Smaller and grey, in the body weight: a light face this small never reaches its colour.
  QFont footnote = time_->font();
  footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
  time_->setFont(footnote);
  time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  time_->setContentsMargins(0, 0, 30, 0);
  time_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);  // never shorter than its text
  line->addWidget(time_, 0, Qt::AlignVCenter);
  setHovering(false);
  MouseInsideModifier::attach(this, [this](bool inside) { setHovering(inside); });
  showPointingHandOnHover(this);
}

void HistoryEntryView::setHovering(bool hovering) {
  isHovering_ = hovering;
  setAutoFillBackground(hovering);
  if (hovering) {
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Highlight));
    setPalette(p);
  }
  // On the highlight the texts take its own text colour: the theme's dark blue and grey do
  // not read on it.
  const QPalette theme = themePalette();
  const auto paint = [&](QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, hovering ? theme.color(QPalette::HighlightedText) : color);
    label->setPalette(p);
  };
  paint(query_, toQColor(themeTextColor()));
  paint(time_, secondaryTextColor());
  update();
}

void HistoryEntryView::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // The pick may close the shelf; the callback is copied so it outlives this row's state.
  auto callback = callback_;
  if (callback) callback(row_.id);
}

HistoryView::HistoryView(HistoryModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model) {
  setObjectName("historyShelf");
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  // Nothing to list leaves the area empty: no placeholder.
  for (auto& row : model_.rows()) {
    auto* entry = new HistoryEntryView(
        std::move(row), [this](const Uuid& id) { model_.pick(id); }, content);
    rows_.push_back(entry);
    column->addWidget(entry);
  }
  column->addStretch(1);
  setWidget(content);
  content->setAutoFillBackground(false);  // the window's gradient shows through
}

}  // namespace quillfern
