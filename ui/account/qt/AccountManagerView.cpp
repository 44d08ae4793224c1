/*
 * Builds the two-part account window and keeps it in step with its AccountManagerModel. Clicks,
 * showing, activation and window closing go to the model, and the model's change callback runs
 * render, which updates the rows and then the pane on the right. Rows carry the account's id as
 * text, which is how a click finds its way back to an entry. A pane is kept for as long as the
 * selected id stays the same and is replaced when it changes.
 */
#include "ui/account/qt/AccountManagerView.h"

#include <QEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/account/qt/AccountViewStyle.h"
#include "ui/account/qt/AddNewServiceView.h"
#include "ui/account/qt/ManageServiceView.h"
#include "ui/theme/WindowCloseWatcher.h"

namespace quillfern {
namespace {

// The item data slot for a row's account id, above Qt's own roles so that it does not clash with
// text or icon.
constexpr int kIdRole = Qt::UserRole + 1;

}  // namespace

AccountManagerView::AccountManagerView(AccountWindowEnvironment environment, QWidget* parent)
    : QWidget(parent), model_(AccountManagerModel::create(std::move(environment))) {
  setObjectName("accountManagerView");
  setWindowTitle(AccountManagerModel::kNavigationTitle);
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  list_ = new QListWidget(splitter_);
  list_->setObjectName("accountList");
  list_->setFixedWidth(kListWidth);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setIconSize(QSize(20, 20));
  detail_ = new QWidget(splitter_);
  auto* detailLayout = new QVBoxLayout(detail_);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  splitter_->addWidget(list_);
  splitter_->addWidget(detail_);
  // The list keeps its width; the pane takes the rest.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setHandleWidth(1);
  // Starting widths: 200 for the list and 850 - 200 = 650 for the pane.
  splitter_->setSizes({kListWidth, kMinimumWidth - kListWidth});
  layout->addWidget(splitter_);

  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // There is no current item when the list becomes empty; the model's selection is then left as
    // it is.
    if (item == nullptr) return;
    if (auto id = Uuid::parse(item->data(kIdRole).toString().toStdString())) model_->select(*id);
  });
  WindowCloseWatcher::shared().onWindowWillClose(this,
                                                 [this](QWidget*) { model_->onWindowWillClose(); });
  // Set once the list and the detail area exist, because render uses both.
  model_->setChangeCallback([this] { render(); });
}

// Qt sends this on every show, so the model hears of each appearance and not just the first.
void AccountManagerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->appeared();
}

bool AccountManagerView::event(QEvent* event) {
  // The host window passes its activation on to every visible child as these two events.
  if (event->type() == QEvent::WindowActivate) {
    model_->onActiveStateChanged(ControlActiveState::active);
  } else if (event->type() == QEvent::WindowDeactivate) {
    model_->onActiveStateChanged(ControlActiveState::inactive);
  }
  return QWidget::event(event);
}

// Null when another kind of pane is shown or when there is none.
AddNewServiceView* AccountManagerView::addPane() const {
  return dynamic_cast<AddNewServiceView*>(pane_);
}

ManageServiceView* AccountManagerView::managePane() const {
  return dynamic_cast<ManageServiceView*>(pane_);
}

void AccountManagerView::render() {
  {
    // Clearing, filling and setting the current row would otherwise emit currentItemChanged and
    // send selections back to the model in the middle of drawing.
    QSignalBlocker block(list_);
    // Rows are rebuilt only when the list changed: a selection made by a click leaves the rows
    // (and the click's own item) alone.
    if (shownList_ != model_->configuredServicesList()) {
      shownList_ = model_->configuredServicesList();
      list_->clear();
      for (const auto& entry : shownList_) {
        const auto look = AccountManagerModel::rowLook(entry);
        auto* item = new QListWidgetItem(serviceIcon(look.icon, list_->palette()), qText(entry.serviceDisplayName));
        item->setData(kIdRole, QString::fromStdString(entry.id.toString()));
        item->setForeground(statusQColor(look.color, palette()));
        list_->addItem(item);
      }
    }
    // Rows were added in the order of shownList_, one per entry, so a row number is also an index
    // into it.
    for (int row = 0; row < list_->count(); ++row) {
      if (model_->selectedService() == shownList_[static_cast<std::size_t>(row)].id)
        list_->setCurrentRow(row);
    }
  }
  showPaneFor(model_->selectedEntry());
}

void AccountManagerView::showPaneFor(const std::optional<Service>& entry) {
  const std::optional<Uuid> id = entry ? std::optional(entry->id) : std::nullopt;
  // The pane is tested as well because, before the first one exists, an absent entry equals the
  // equally absent paneFor_.
  if (id == paneFor_ && pane_ != nullptr) {
    // The same account after a reload: the pane keeps its state and takes the new record.
    if (auto* manage = managePane(); manage && entry) manage->setSelectedService(*entry);
    return;
  }
  if (pane_ != nullptr) {
    // Possibly inside one of the pane's own handlers (its reload): it goes once they return.
    pane_->hide();
    pane_->deleteLater();
    pane_ = nullptr;
  }
  paneFor_ = id;
  // With nothing selected the detail area stays empty.
  if (!entry) return;
  const auto reload = model_->reloadOperation();
  if (AccountManagerModel::isAddNew(*entry)) {
    pane_ = new AddNewServiceView(model_->environment(), 1, 0, false, reload, detail_);
  } else {
    pane_ =
        new ManageServiceView(model_->environment(), *entry, reload, false, std::nullopt, detail_);
  }
  detail_->layout()->addWidget(pane_);
  // A child added to a parent already on screen starts hidden. Before the first show this is not
  // needed, as the pane appears with its parent.
  if (isVisible()) pane_->show();
}

}  // namespace quillfern
