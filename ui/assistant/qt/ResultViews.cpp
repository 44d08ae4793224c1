/*
 * Turns search results and answers into Qt widgets, taking what to show from the layout functions
 * and leaving what a click opens to openResultRow and openDetailedResult. The two addTo functions
 * compute a layout from the query and append widgets to the caller's layout, which gives them
 * their parent. A result list is detailed rows and then, if there are more, a panel of compact
 * rows; an answer is its text and then, if there are sources, a panel of them. Clicks travel from
 * ClickableLabel through a stored callback that holds its own copy of the ViewContext.
 */
#include "ui/assistant/qt/ResultViews.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/assistant/qt/MarkdownView.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"

namespace quillfern {
namespace {

QColor linkBlue(const QWidget* w) { return w->palette().color(QPalette::Link); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ClickableLabel::ClickableLabel(const QString& text, std::function<void()> onClick, QWidget* parent)
    : QLabel(parent), onClick_(std::move(onClick)) {
  // Plain text, so a title with markup characters in it shows as it stands instead of being read
  // as rich text.
  setTextFormat(Qt::PlainText);
  setText(text);
  // Qt keeps a cursor per widget, so entering and leaving balance by themselves.
  setCursor(Qt::PointingHandCursor);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Qt delivers the release here even when the mouse was dragged off the label, so the position
  // test is what lets a user back out of a click. The callback runs last, after QLabel has
  // finished with the event.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_)
    onClick_();
}

SingleResultView::SingleResultView(ResultRowLayout layout, const ViewContext& context,
                                   QWidget* parent)
    : QWidget(parent), layout_(std::move(layout)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  icon_ = new QLabel(this);
  // The initializer moved the parameter into layout_, so from here on only the member may be read.
  const QString path =
      layout_.iconIsSymbol ? symbolPath(layout_.iconName) : imagePath(layout_.iconName);
  icon_->setPixmap(iconPixmap(path, 15, devicePixelRatioF()));
  icon_->setFixedWidth(15);
  icon_->setContentsMargins(0, 0, 0, 0);
  row->addSpacing(2);
  row->addWidget(icon_);
  row->addSpacing(2);
  title_ = new ClickableLabel(
      qs(layout_.result.title),
      [this, context] {
        if (context.opener) openResultRow(layout_, *context.opener, context.clicks);
      },
      this);
  QPalette p = title_->palette();
  p.setColor(QPalette::WindowText, linkBlue(this));
  title_->setPalette(p);
  row->addWidget(title_);
  row->addStretch(1);
  row->addSpacing(5);
  date_ = new QLabel(qs(layout_.dateLabel), this);
  date_->setTextFormat(Qt::PlainText);
  // Set apart by its grey, not by a weight whose strokes never reach their colour.
  QPalette grey = date_->palette();
  grey.setColor(QPalette::WindowText, secondaryTextColor());
  date_->setPalette(grey);
  row->addWidget(date_);
  row->addSpacing(5);
}

DetailedResultView::DetailedResultView(DetailedResultLayout layout, const ViewContext& context,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName("detailedResult");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  // This view keeps no layout member, so the callback carries its own copies of the layout and the
  // context.
  title_ = new ClickableLabel(
      qs(layout.result.title),
      [context, layout] {
        if (context.opener) openDetailedResult(layout, *context.opener);
      },
      this);
  title_->setContentsMargins(0, 5, 0, 0);
  QPalette p = title_->palette();
  p.setColor(QPalette::WindowText, linkBlue(this));
  title_->setPalette(p);
  top->addWidget(title_);
  top->addStretch(1);
  auto* date = new QLabel(qs(layout.dateLabel), this);
  date->setTextFormat(Qt::PlainText);
  QFont f = date->font();
  f.setItalic(true);
  date->setFont(f);
  top->addWidget(date);
  top->addSpacing(30);
  column->addLayout(top);
  if (layout.excerpt) {
    excerpt_ = new QLabel(qs(*layout.excerpt), this);
    excerpt_->setTextFormat(Qt::PlainText);
    excerpt_->setWordWrap(true);
    excerpt_->setContentsMargins(5, 0, 0, 0);
    // Grey, in the body weight: a thin face's strokes at this size never reach their colour.
    QPalette grey = excerpt_->palette();
    grey.setColor(QPalette::WindowText, secondaryTextColor());
    excerpt_->setPalette(grey);
    column->addWidget(excerpt_);
  }
}

ResultPanel::ResultPanel(const ResultPanelLayout& layout, const ViewContext& context,
                         QWidget* parent)
    : QScrollArea(parent) {
  setObjectName("resultPanel");
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  viewport()->setAutoFillBackground(false);
  // fitHeight() adds the top and bottom margins, 10 + 10, back as its 20; change them together.
  setViewportMargins(30, 10, 30, 10);
  auto* content = new QWidget;
  content->setAutoFillBackground(true);  // the window's background colour, both styles
  content->setBackgroundRole(QPalette::Window);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new MarkdownView(layout.heading, false, content));
  for (const auto& row : layout.rows) {
    auto* view = new SingleResultView(row, context, content);
    rows_.push_back(view);
    column->addWidget(view);
  }
  column->addStretch(0);
  // setWidget() takes ownership of content and with it the rows that rows_ merely points to. It
  // has to come after content has its layout and before fitHeight(), which dereferences widget().
  setWidget(content);
  content->setAutoFillBackground(true);  // the window's background colour, both styles
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  fitHeight();
}

// Makes the panel as tall as its content up to kMaxHeight: content that wants 100 px gives
// min(120, kMaxHeight). Taller content scrolls without a visible bar, since both bars are off.
void ResultPanel::fitHeight() {
  const int content = widget()->sizeHint().height() + 20;
  setFixedHeight(std::min(content, ResultPanelLayout::kMaxHeight));
}

// Setting the same fixed height again changes nothing, so a resize caused by fitHeight() settles
// instead of looping.
void ResultPanel::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  fitHeight();
}

void SearchResultView::addTo(QLayout* into, const SingleQuery& query, const ViewContext& context) {
  const auto layout = layoutSearchResults(query);
  for (const auto& row : layout.detailed) into->addWidget(new DetailedResultView(row, context));
  if (layout.more) into->addWidget(new ResultPanel(*layout.more, context));
}

AnswerText::AnswerText(const QString& text, QWidget* parent) : QLabel(parent) {
  setObjectName("answerText");
  setTextFormat(Qt::PlainText);  // answers show their Markdown markers as typed
  setWordWrap(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setText(text);
}

void AnswerText::setAnswer(const QString& text) {
  if (text == this->text()) return;
  // Cleared before setText(), so no layout pass can get a height measured for the old text.
  // Unchanged text returns earlier and keeps the cache.
  heights_.clear();
  setText(text);
}

int AnswerText::heightForWidth(int width) const {
  for (const auto& [w, h] : heights_)
    if (w == width) return h;
  // The cache holds at most four widths; a fifth distinct width pushes out the oldest entry, at
  // the front.
  if (heights_.size() == 4) heights_.erase(heights_.begin());
  heights_.emplace_back(width, QLabel::heightForWidth(width));
  return heights_.back().second;
}

QSize AnswerText::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().averageCharWidth() * 10 + m.left() + m.right(),
          fontMetrics().height() + m.top() + m.bottom()};
}

QSize AnswerText::sizeHint() const {
  // While the label has no width yet, 400 stands in for it; the height then goes through the same
  // cache.
  const int width = this->width() > 0 ? this->width() : 400;
  return {width, heightForWidth(width)};
}

void SummaryView::addTo(QLayout* into, const SingleQuery& query, const ViewContext& context) {
  const auto layout = layoutSummary(query);
  into->addWidget(new AnswerText(qs(layout.answerText)));
  if (layout.sources) into->addWidget(new ResultPanel(*layout.sources, context));
}

}  // namespace quillfern
