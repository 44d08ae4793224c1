/*
 * Builds the popover's widgets and ties them to two models, one for the rows and one for the alert
 * line. Data flows one way: a crossing or click on a row goes to the row model, whose change
 * callback runs `redrawRows`, and each row then reads its title, shortcut and highlight back from
 * the model. The row model's opened and closed callbacks drive the alert model. Both models must
 * exist before the widgets, which keep references to them.
 */
#include "ui/menubar/qt/MenubarView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/theme/MouseInsideModifier.h"
#include "ui/theme/QtTheme.h"

namespace quillfern {

// One row: its title (and, on the Assistant row, the shortcut at the right end) on a
// rounded background that is the system blue while the row is the last one crossed.
class MenubarView::ItemRowView : public QWidget {
 public:
  ItemRowView(MenubarModel& model, std::size_t index, QWidget* parent)
      : QWidget(parent), model_(model), index_(index) {
    setObjectName(QStringLiteral("menuRow%1").arg(index));
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 8, 0);
    layout->setSpacing(0);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFixedHeight(20);
    title_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(title_);
    shortcut_ = new QLabel(this);
    shortcut_->setTextFormat(Qt::PlainText);
    shortcut_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    layout->addWidget(shortcut_);
    // Entering and leaving alike light this row: the last row crossed stays lit.
    MouseInsideModifier::attach(this, [this](bool) {
      // The id is looked up at crossing time because a row knows only its position, and there may
      // be fewer items than row widgets.
      if (index_ < model_.menuItems().size()) model_.setHoverItem(model_.menuItems()[index_].id);
    });
  }

  // Reads everything anew from the model, so it can run after any change. A row past the end of
  // the items keeps its old content, which does no harm since `redrawRows` hides it.
  void redraw() {
    const auto& items = model_.menuItems();
    if (index_ >= items.size()) return;
    const MenuDefinition& item = items[index_];
    lit_ = model_.hoverItem() == item.id;
    title_->setText(QString::fromStdString(item.title));
    const bool withShortcut = item.showsShortcut && !model_.assistantShortcut().empty();
    shortcut_->setText(withShortcut ? QString::fromStdString(model_.assistantShortcut())
                                    : QString());
    shortcut_->setVisible(withShortcut);
    // The colour is set for lit and unlit alike, since the labels would otherwise stay white after
    // the highlight moves on. The unlit colour comes from the parent.
    QPalette p = palette();
    p.setColor(QPalette::WindowText,
               lit_ ? QColor(Qt::white) : parentWidget()->palette().color(QPalette::WindowText));
    title_->setPalette(p);
    shortcut_->setPalette(p);
    update();
  }

  bool lit() const { return lit_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // An unlit row paints nothing, which lets the view's own background show through.
    if (!lit_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, selectionColor());  // white on it reads
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the position check lets the user cancel a click by dragging off the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      model_.clickRow(index_);
    }
  }

 private:
  MenubarModel& model_;
  std::size_t index_;
  QLabel* title_ = nullptr;
  QLabel* shortcut_ = nullptr;
  bool lit_ = false;
};

MenubarView::MenubarView(Environment environment, QWidget* parent) : QWidget(parent) {
  setFixedSize(200, 230);
  setPalette(themePalette());
  setAutoFillBackground(true);
  model_ = std::make_unique<MenubarModel>(std::move(environment.menu));
  // The handler captures the view and reaches `model_` through it at click time. It has to be set
  // before the environment is moved into the alert model below.
  environment.alerts.clickHandler = [this](const std::string& target) {
    model_->handleMenuClick(target);
  };
  alertModel_ = std::make_unique<MenubarAlertModel>(std::move(environment.alerts));
  model_->onOpened([this] { alertModel_->menubarOpened(); });
  model_->onClosed([this] { alertModel_->menubarClosed(); });
  model_->onChange([this] { redrawRows(); });
  if (environment.watchDownloadStatus) {
    // The watcher may keep this callback longer than the view lives, and there is no call here to
    // withdraw it. The weak pointer expires with `alive_`, so lock() then gives null and the
    // captured `this` is left alone; the bool's value is not read.
    std::weak_ptr<bool> alive = alive_;
    environment.watchDownloadStatus([this, alive] {
      if (alive.lock()) alertModel_->showNextAlert();
    });
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 0, 6, 6);
  layout->setSpacing(4);
  alertView_ = new MenubarAlertView(*alertModel_, environment.ticker, this);
  layout->addWidget(alertView_);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  QPalette dividerPalette = divider->palette();
  QColor rule = palette().color(QPalette::WindowText);
  rule.setAlpha(70);  // a hairline, whichever the style
  dividerPalette.setColor(QPalette::WindowText, rule);
  divider->setPalette(dividerPalette);
  layout->addWidget(divider);
  list_ = new QWidget(this);
  auto* rows = new QVBoxLayout(list_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  // The row widgets are made once, and later changes only show, hide or refill them. `index_` is
  // thus fixed for a widget's life, while the item at that index may change.
  for (std::size_t i = 0; i < 6; ++i) {
    auto* row = new ItemRowView(*model_, i, list_);
    row->hide();  // until the rows are built
    rows->addWidget(row);
    rows_.push_back(row);
  }
  // The stretch of 1 gives the list the height that the alert line and divider leave, and the
  // expanding rows share it.
  layout->addWidget(list_, 1);
}

MenubarView::~MenubarView() {
  *alive_ = false;
  // The models go before the child widgets; nothing may call back into those widgets.
  model_->onChange({});
  alertModel_->onChange({});
}

void MenubarView::redrawRows() {
  const auto count = model_->menuItems().size();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // The cast holds because the constructor puts nothing but ItemRowView objects into `rows_`.
    auto* row = static_cast<ItemRowView*>(rows_[i]);
    row->setVisible(i < count);
    row->redraw();
  }
}

void MenubarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // the window system's own, not an opening
  // The rows first (one more opening), then the line from its first alert.
  model_->buildMenuItems();
  alertModel_->refreshAlerts();
}

// Skips the window system's own hides just as `showEvent` skips its shows, so minimising and
// restoring counts as neither a closing nor an opening.
void MenubarView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  model_->popoverClosed();
}

}  // namespace quillfern
