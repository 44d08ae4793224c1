/*
 * Draws one query as a column: the question line with its buttons, progress and status, then the
 * answer or the results. The constructor fixes which widgets exist; after that only the answer
 * text and the stored query_ change. showInPlace() either brings the row up to date or returns
 * false with nothing changed, and the row then has to be built anew.
 */
#include "ui/assistant/qt/SingleQueryView.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/assistant/ResultLayouts.h"
#include "ui/assistant/qt/MarkdownView.h"
#include "ui/assistant/qt/ResultViews.h"
#include "ui/assistant/qt/ShelfButton.h"
#include "ui/theme/SymbolTable.h"

namespace quillfern {
namespace {
namespace single_query_view {

// Results of the same build carry the same ids; a list built anew has new ones even where it
// links to the same places.
bool sameResults(const std::vector<SearchResult>& a, const std::vector<SearchResult>& b) {
  if (a.size() != b.size()) return false;
  // Compared position by position, so the same results in another order count as different.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || !(a[i] == b[i])) return false;
  return true;
}

}  // namespace single_query_view
}  // namespace

bool SingleQueryView::shows(const SingleQuery& query) const {
  return query_ == query && single_query_view::sameResults(query_.searchResults, query.searchResults);
}

bool SingleQueryView::showInPlace(const SingleQuery& query) {
  if (shows(query)) return true;
  // answer_ is null in a row without an answer view. The other tests turn away whatever would need
  // different widgets, since only the answer's text can be replaced here; a changed result list or
  // row layout therefore gives false.
  if (!answer_ || query.id != query_.id || !query.summary || !query_.summary ||
      !single_query_view::sameResults(query_.searchResults, query.searchResults) ||
      layoutQuestionRow(query) != layout_)
    return false;
  // Replaced as well because the copy button reads query_ when it is clicked. layout_ was just
  // found equal and can stay.
  query_ = query;
  // The quillfern:: is needed because the member answerText() hides the free function of that
  // name.
  answer_->setAnswer(QString::fromStdString(quillfern::answerText(query)));
  return true;
}

SingleQueryView::SingleQueryView(const SingleQuery& query, const ViewContext& context,
                                 std::function<void()> stopInputStreamCallback, QWidget* parent)
    : QWidget(parent), query_(query), layout_(layoutQuestionRow(query)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 10);
  column->setSpacing(8);
  const auto& row = layout_;
  // An empty row ends here with its bottom margin alone; the widget pointers stay null, stop_
  // included.
  if (row.empty) return;

  auto* line = new QHBoxLayout;
  line->addWidget(new MarkdownView(row.questionText, true, this), 1);
  if (row.showCopy) {
    copy_ = new QToolButton(this);
    copy_->setObjectName("copy");
    nameIconButton(copy_, "Copy");
    copy_->setIcon(symbolIcon("doc.on.doc"));
    copy_->setIconSize({14, 14});
    copy_->setAutoRaise(true);
    copy_->setCursor(Qt::PointingHandCursor);
    // The answer shown at the time of the click (it may change in place).
    connect(copy_, &QToolButton::clicked, this, [this, context] {
      const std::string text = copyText(query_);
      if (context.copy)
        context.copy(text);
      else
        QApplication::clipboard()->setText(QString::fromStdString(text));
    });
    line->addWidget(copy_);
  }
  // Always laid out so the line does not move when streaming starts or ends; hidden by
  // transparency and taken out of clicks while not streaming.
  stop_ = new QToolButton(this);
  stop_->setObjectName("stop");
  nameIconButton(stop_, "Stop writing");
  stop_->setIcon(symbolIcon("stop.fill"));
  stop_->setIconSize({14, 14});
  stop_->setCursor(Qt::PointingHandCursor);
  auto* opacity = new QGraphicsOpacityEffect(stop_);
  opacity->setOpacity(row.stopVisible ? 1.0 : 0.0);
  stop_->setGraphicsEffect(opacity);
  stop_->setEnabled(row.stopVisible);
  connect(stop_, &QToolButton::clicked, this, [stopInputStreamCallback] {
    if (stopInputStreamCallback) stopInputStreamCallback();
  });
  line->addSpacing(5);
  line->addWidget(stop_);
  column->addLayout(line);

  if (row.showProgress) {
    progress_ = new QProgressBar(this);
    // A range of 0 to 0 makes the bar show a busy animation instead of a share done.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    column->addWidget(progress_);
  }
  if (row.statusText) {
    status_ = new QLabel(QString::fromStdString(*row.statusText), this);
    status_->setTextFormat(Qt::PlainText);
    column->addWidget(status_);
  }
  if (row.body == QuestionRowLayout::Body::summary) {
    SummaryView::addTo(column, query, context);
    // addTo() returns nothing, so the label is found by the object name AnswerText gives itself.
    // It is already a direct child, because column is installed on this view and addWidget()
    // reparents at once.
    answer_ = findChild<AnswerText*>("answerText", Qt::FindDirectChildrenOnly);
  }
  if (row.body == QuestionRowLayout::Body::results) SearchResultView::addTo(column, query, context);
}

}  // namespace quillfern
