/*
 * Shows the model's current suggestions as compact result rows in a scroll area. refresh()
 * replaces the whole content widget when the list of ids has changed and otherwise does nothing,
 * so calling it often is cheap. The model is held by reference and has to outlive the view.
 */
#include "ui/assistant/qt/SearchSuggestionsView.h"

#include <QVBoxLayout>

#include "ui/assistant/qt/ResultViews.h"

namespace quillfern {

SearchSuggestionsView::SearchSuggestionsView(const SuggestionsModel& model, ViewContext context,
                                             QWidget* parent)
    : QWidget(parent), model_(model), context_(std::move(context)) {
  setObjectName("suggestionsShelf");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(8, 0, 8, 0);  // the scrolling area's own padding
  stack->setSpacing(8);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);  // its rows take the focus; it scrolls to them
  scroll_->viewport()->setAutoFillBackground(false);
  stack->addWidget(scroll_);
  refresh();
}

int SearchSuggestionsView::wantedHeight() const {
  const QMargins m = contentsMargins() + layout()->contentsMargins();
  const QWidget* content = scroll_->widget();
  return m.top() + m.bottom() + (content ? content->sizeHint().height() : 0);
}

void SearchSuggestionsView::refresh() {
  const auto shown = model_.shownResults();
  std::vector<Uuid> ids;
  for (const auto& r : shown) ids.push_back(r.id);
  // built_ lets the first call through even without suggestions: both id lists are then empty and
  // equal, yet the content widget still has to be made.
  if (built_ && ids == shown_) return;
  built_ = true;
  shown_ = std::move(ids);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  rows_.clear();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    auto* row = new SingleResultView(
        layoutResultRow(i, shown[i], SingleResultSource::searchSuggestions), context_, content);
    rows_.push_back(row);
    column->addWidget(row);
  }
  column->addStretch(1);
  // setWidget() would delete the old rows at once. Taken out and deleted later, a row whose click
  // led here lives until its handler has returned.
  if (auto* old = scroll_->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  scroll_->setWidget(content);
  // Has to follow setWidget(), which turns auto fill on.
  content->setAutoFillBackground(false);
}

}  // namespace quillfern
