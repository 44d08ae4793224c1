// The result widgets: the compact row (SingleResultView), a detailed row, the scrolling
// result panel, the result list (SearchResultView) and the answer view (SummaryView). Each
// draws its layout from ResultLayouts and forwards clicks; none decides anything itself.
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QWidget>
#include <utility>
#include <vector>

#include "ui/assistant/ResultLayouts.h"
#include "ui/assistant/qt/ViewContext.h"

namespace quillfern {

// A link-like label: a click, or Return, Enter or Space while it has the focus, opens it; Tab
// and the Up and Down keys reach it, and the focus ring shows it. Its one line is elided in
// the middle to the width it is given (the full text in its tooltip), so a long path never
// makes its row wider than the window.
class ClickableLabel : public QLabel {
 public:
  ClickableLabel(const QString& text, std::function<void()> onClick, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  // The text as drawn at the current width.
  QString shownText() const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<void()> onClick_;
};

// The answer text: plain, wrapped and selectable. Selectable text is laid out as a document,
// which the layouts ask its height many times per pass; the height is kept per width until
// the text changes, so an answer growing piece by piece is laid out once per piece.
class AnswerText : public QLabel {
 public:
  explicit AnswerText(const QString& text, QWidget* parent = nullptr);
  void setAnswer(const QString& text);
  int heightForWidth(int width) const override;
  // Without laying the text out at trial widths: it wraps to whatever width it gets.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  // Heights by width: the layouts ask at more than one width per pass.
  mutable std::vector<std::pair<int, int>> heights_;
};

class SingleResultView : public QWidget {
 public:
  SingleResultView(ResultRowLayout layout, const ViewContext& context, QWidget* parent = nullptr);
  const ResultRowLayout& layout() const { return layout_; }
  ClickableLabel* title() const { return title_; }
  QLabel* icon() const { return icon_; }
  QLabel* date() const { return date_; }

 private:
  ResultRowLayout layout_;
  ClickableLabel* title_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* date_ = nullptr;
};

class DetailedResultView : public QWidget {
 public:
  DetailedResultView(DetailedResultLayout layout, const ViewContext& context,
                     QWidget* parent = nullptr);
  ClickableLabel* title() const { return title_; }
  QLabel* excerpt() const { return excerpt_; }  // null without a stored excerpt

 private:
  ClickableLabel* title_ = nullptr;
  QLabel* excerpt_ = nullptr;
};

class ResultPanel : public QScrollArea {
 public:
  ResultPanel(const ResultPanelLayout& layout, const ViewContext& context,
              QWidget* parent = nullptr);
  const std::vector<SingleResultView*>& rows() const { return rows_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();
  std::vector<SingleResultView*> rows_;
};

// Adds the children of a result list or of an answer view to `into`.
class SearchResultView {
 public:
  static void addTo(QLayout* into, const SingleQuery& query, const ViewContext& context);
};

class SummaryView {
 public:
  static void addTo(QLayout* into, const SingleQuery& query, const ViewContext& context);
};

}  // namespace quillfern
