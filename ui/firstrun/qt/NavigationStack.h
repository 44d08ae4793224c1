// A stack of pages in one window: a root page and the pages pushed above it, only the top one
// shown, under a bar with the top page's title (its window title, else the stack's own) and,
// where the stack offers one, a back button. Pushed pages belong to the stack and are deleted
// when they are popped, so a step pushed again gets a page built anew.
#pragma once

#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>
#include <functional>

namespace quillfern {

class NavigationStack : public QWidget {
 public:
  NavigationStack(QString title, bool offersBackButton, QWidget* parent = nullptr);

  void setRoot(QWidget* root);
  void push(QWidget* page);
  // Pops pages until `depth` pushed pages are left.
  void popTo(int depth);
  int depth() const { return pages_->count() - 1; }
  QWidget* top() const { return pages_->currentWidget(); }
  QWidget* page(int index) const { return pages_->widget(index); }  // 0: the root

  // The back button asks; the owner pops (the stack mirrors a path it does not own).
  void onBack(std::function<void()> back) { back_ = std::move(back); }
  QToolButton* backButton() const { return backButton_; }
  QLabel* titleLabel() const { return title_; }

 private:
  void refreshBar();

  QString rootTitle_;
  bool offersBackButton_;
  QLabel* title_ = nullptr;
  QToolButton* backButton_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  std::function<void()> back_;
};

}  // namespace quillfern
