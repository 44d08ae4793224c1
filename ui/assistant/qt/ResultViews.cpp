#include "ui/assistant/qt/ResultViews.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/assistant/qt/MarkdownView.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"

namespace quillfern {
namespace {

QColor linkBlue(const QWidget* w) { return w->palette().color(QPalette::Link); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Word wrap breaks only between words: a long run without a blank (a path, an address)
// would make the excerpt as wide as the run. A zero-width space every so often lets it break
// there and shows nothing.
QString wrappable(const QString& text) {
  constexpr int kLongestRun = 20;
  QString out;
  out.reserve(text.size() + text.size() / kLongestRun);
  int run = 0;
  for (const QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    // Never between the halves of a surrogate pair.
    if (run > kLongestRun && !c.isLowSurrogate()) {
      out += QChar(0x200B);
      run = 1;
    }
    out += c;
  }
  return out;
}

}  // namespace

ClickableLabel::ClickableLabel(const QString& text, std::function<void()> onClick, QWidget* parent)
    : QLabel(parent), onClick_(std::move(onClick)) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setAccessibleName(text);
  // Qt keeps a cursor per widget, so entering and leaving balance by themselves.
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  showFocusRing(this);
  markArrowStop(this);
  setContentsMargins(3, 1, 3, 1);  // room for the focus ring around the text
}

QSize ClickableLabel::minimumSizeHint() const {
  // A few characters and the ellipsis: the row gives the rest to the date.
  const QSize full = QLabel::sizeHint();
  const QMargins m = contentsMargins();
  const int least = fontMetrics().horizontalAdvance(QStringLiteral("M…M")) + m.left() + m.right();
  return {std::min(full.width(), least), full.height()};
}

QString ClickableLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void ClickableLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   shownText());
}

void ClickableLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  setToolTip(shownText() == text() ? QString() : text());
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_)
    onClick_();
}

void ClickableLabel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (event->modifiers() & ~Qt::KeypadModifier) break;
      if (onClick_) onClick_();
      return;
    case Qt::Key_Down:
    case Qt::Key_Up:
      if (event->modifiers() & ~Qt::KeypadModifier) break;
      focusArrowNeighbour(this, event->key() == Qt::Key_Down);
      return;  // at the end of the rows the focus stays
    default:
      break;
  }
  QLabel::keyPressEvent(event);
}

SingleResultView::SingleResultView(ResultRowLayout layout, const ViewContext& context,
                                   QWidget* parent)
    : QWidget(parent), layout_(std::move(layout)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  icon_ = new QLabel(this);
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
  title_ = new ClickableLabel(
      qs(layout.result.title),
      [context, layout] {
        if (context.opener) openDetailedResult(layout, *context.opener);
      },
      this);
  title_->setContentsMargins(3, 5, 3, 1);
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
    excerpt_ = new QLabel(wrappable(qs(*layout.excerpt)), this);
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
  setFocusPolicy(Qt::NoFocus);  // its rows take the focus; it scrolls to them
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  viewport()->setAutoFillBackground(false);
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
  setWidget(content);
  content->setAutoFillBackground(true);  // the window's background colour, both styles
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  fitHeight();
}

void ResultPanel::fitHeight() {
  const int content = widget()->sizeHint().height() + 20;
  setFixedHeight(std::min(content, ResultPanelLayout::kMaxHeight));
}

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
  heights_.clear();
  setText(text);
}

int AnswerText::heightForWidth(int width) const {
  for (const auto& [w, h] : heights_)
    if (w == width) return h;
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
  const int width = this->width() > 0 ? this->width() : 400;
  return {width, heightForWidth(width)};
}

void SummaryView::addTo(QLayout* into, const SingleQuery& query, const ViewContext& context) {
  const auto layout = layoutSummary(query);
  into->addWidget(new AnswerText(qs(layout.answerText)));
  if (layout.sources) into->addWidget(new ResultPanel(*layout.sources, context));
}

}  // namespace quillfern
