/*
 * Keeps a root page with pushed pages above it and a bar that describes the top one. Widget 0 of
 * pages_ is the root and the rest are the pushed pages in order, so depth() is the widget count
 * less one. setRoot(), push() and popTo() each make the last widget current and then call
 * refreshBar(). A click on the back button removes nothing here: it calls the owner's callback,
 * and the owner calls popTo().
 */
#include "ui/firstrun/qt/NavigationStack.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"
#include "ui/theme/Theme.h"

namespace quillfern {

NavigationStack::NavigationStack(QString title, bool offersBackButton, QWidget* parent)
    : QWidget(parent), rootTitle_(std::move(title)), offersBackButton_(offersBackButton) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(12, 4, 12, 4);
  backButton_ = new QToolButton(this);
  backButton_->setObjectName("navigationBack");
  backButton_->setIcon(QIcon(
      tintedPixmap(iconPixmap(symbolPath("chevron.left"), 16, 2.0), toQColor(themeTextColor()))));
  backButton_->setToolTip("Back");
  backButton_->setAccessibleName("Back");
  backButton_->setAutoRaise(true);
  backButton_->setCursor(Qt::PointingHandCursor);
  // Kept in the layout while hidden, so the pages do not move when it comes and goes.
  QSizePolicy keep = backButton_->sizePolicy();
  // Without a back button on offer the space is not kept, and the title starts at the left margin.
  keep.setRetainSizeWhenHidden(offersBackButton_);
  backButton_->setSizePolicy(keep);
  connect(backButton_, &QToolButton::clicked, this, [this] {
    if (back_) back_();
  });
  title_ = new QLabel(this);
  title_->setObjectName("navigationTitle");
  title_->setTextFormat(Qt::PlainText);
  QFont font = title_->font();
  font.setBold(true);
  title_->setFont(font);
  QPalette palette = title_->palette();
  palette.setColor(QPalette::WindowText, toQColor(themeTextColor()));
  title_->setPalette(palette);
  bar->addWidget(backButton_);
  bar->addWidget(title_, 1);
  layout->addLayout(bar);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_, 1);
  refreshBar();
}

void NavigationStack::setRoot(QWidget* root) {
  // Clears the pushed pages first, so the old root is the one widget left. On a stack without a
  // root, depth() is -1 and nothing is popped.
  popTo(0);
  if (QWidget* old = pages_->widget(0)) {
    pages_->removeWidget(old);
    old->deleteLater();
  }
  pages_->insertWidget(0, root);
  pages_->setCurrentIndex(pages_->count() - 1);
  refreshBar();
}

void NavigationStack::push(QWidget* page) {
  pages_->addWidget(page);
  pages_->setCurrentWidget(page);
  // The title is read now and not followed afterwards, so a page needs its window title before it
  // is pushed.
  refreshBar();
}

void NavigationStack::popTo(int depth) {
  // With a root and two pushed pages, popTo(1) removes one page: depth 2 is above 1, then 1 is
  // not. The count check keeps the root even for a negative `depth`.
  while (this->depth() > depth && pages_->count() > 1) {
    QWidget* top = pages_->widget(pages_->count() - 1);
    // removeWidget() takes the page out of the stack but neither deletes it nor changes its
    // parent, so the deletion has to be asked for.
    pages_->removeWidget(top);
    // Possibly inside one of the page's own handlers: it goes once they return.
    top->hide();
    top->deleteLater();
  }
  if (pages_->count() > 0) pages_->setCurrentIndex(pages_->count() - 1);
  refreshBar();
}

void NavigationStack::refreshBar() {
  const QWidget* shown = top();
  // There is no current page until setRoot() is called, as when the constructor runs this; the bar
  // then shows the stack's own title and no back button.
  const QString own = shown != nullptr ? shown->windowTitle() : QString();
  title_->setText(own.isEmpty() ? rootTitle_ : own);
  backButton_->setVisible(offersBackButton_ && depth() > 0);
}

}  // namespace quillfern
