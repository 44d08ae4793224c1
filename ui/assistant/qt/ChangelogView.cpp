/*
 * Draws the changelog model as a scrolling list of result rows above two buttons that choose
 * between modified and opened items. A click only changes the model's selection; the list follows
 * when the owner calls refresh() on the model's change. Each refresh replaces the whole scroll
 * content, so pointers to rows, heading or empty label are good only until the next one.
 */
#include "ui/assistant/qt/ChangelogView.h"

#include <QHBoxLayout>

#include "ui/assistant/qt/ResultViews.h"
#include "ui/assistant/qt/ShelfButton.h"
#include "ui/theme/QtTheme.h"

namespace quillfern {

ChangelogView::ChangelogView(ChangelogModel& model, ViewContext context, QWidget* parent)
    : QWidget(parent), model_(model), context_(std::move(context)) {
  setObjectName("changelogShelf");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(5, 0, 0, 0);
  stack->setSpacing(8);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);  // its rows take the focus; it scrolls to them
  scroll_->viewport()->setAutoFillBackground(false);
  stack->addWidget(scroll_, 1);
  auto* tabs = new QHBoxLayout;
  tabs_ = tabs;
  tabs->setContentsMargins(0, 0, 0, 10);
  modified_ = symbolButton("text.document.fill", "Recently modified", this);
  opened_ = symbolButton("hand.tap", "Recently opened", this);
  tabs->addWidget(modified_);
  tabs->addWidget(opened_);
  tabs->addStretch(1);
  stack->addLayout(tabs);
  connect(modified_, &QToolButton::clicked, this,
          [this] { model_.select(ChangelogModel::ButtonIdentifier::RecentlyModifiedDocs); });
  connect(opened_, &QToolButton::clicked, this,
          [this] { model_.select(ChangelogModel::ButtonIdentifier::RecentlyOpened); });
  refresh();
}

// Sums the parts instead of asking the scroll area, whose own size hint need not match its
// content. A list of 120 and a button row of 34, with the spacing of 8 and no vertical margins,
// give 162.
int ChangelogView::wantedHeight() const {
  const QMargins m = layout()->contentsMargins();
  const int list = content_ ? content_->sizeHint().height() : 0;
  return m.top() + m.bottom() + list + layout()->spacing() + tabs_->sizeHint().height();
}

void ChangelogView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event at every showing; the model is told of the first only.
  if (appeared_) return;
  appeared_ = true;
  model_.appear();
}

void ChangelogView::refresh() {
  const bool onModified =
      model_.currentSelection() == ChangelogModel::ButtonIdentifier::RecentlyModifiedDocs;
  markOpen(modified_, onModified);
  markOpen(opened_, !onModified);
  // The rows are few: the list is built again whole.
  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 0);
  heading_ = new QuillfernText(QString::fromStdString(model_.displayText()), content);
  column_->addWidget(heading_);
  rows_.clear();
  empty_ = nullptr;
  const auto& results = model_.displayResults();
  if (results.empty()) {
    empty_ = new QLabel("No results yet", content);
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    column_->addWidget(empty_);
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto* row = new SingleResultView(layoutResultRow(i, results[i], model_.resultType()), context_,
                                     content);
    rows_.push_back(row);
    column_->addWidget(row);
  }
  column_->addStretch(1);
  // A row's click may be what led here: the old rows go once control is back in the loop.
  if (auto* old = scroll_->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  // The old content had to be taken out first, since setWidget() deletes at once whatever widget
  // the area still holds.
  scroll_->setWidget(content);
  // Must follow setWidget(), which switches the background fill on; otherwise the list would cover
  // what is painted behind it.
  content->setAutoFillBackground(false);
  content_ = content;
}

}  // namespace quillfern
