/*
 * Shows one linked account and passes clicks on to its model, whose change callback runs render().
 * The widgets are made once in buildLayout(), which stops early when the service has no definition
 * and leaves the widget pointers null. render() first brings the deletion question into line with
 * the model, then fills in the title, the status, the source boxes and the error text. The account
 * is loaded when the pane is first shown, and a newer record comes in through
 * setSelectedService().
 */
#include "ui/account/qt/ManageServiceView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/account/qt/AccountViewStyle.h"
#include "ui/theme/SymbolTable.h"
#include "ui/theme/TitleWidth.h"

namespace quillfern {

ManageServiceView::ManageServiceView(AccountWindowEnvironment environment, Service selectedService,
                                     std::function<void()> loadServiceList,
                                     bool showAccountDeletionAlert,
                                     std::optional<Service> serviceBeingReauthenticated,
                                     QWidget* parent)
    : QWidget(parent),
      model_(ManageServiceModel::create(std::move(environment), std::move(selectedService),
                                        std::move(loadServiceList), showAccountDeletionAlert,
                                        std::move(serviceBeingReauthenticated))) {
  setObjectName("manageServiceView");
  buildLayout();
  // buildLayout() has to come first: it creates the widgets and sets empty_, and render() relies
  // on both. The first render() can already open the deletion question if the model asks for it
  // from the start.
  model_->setChangeCallback([this] { render(); });
  render();
}

void ManageServiceView::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignTop);
  if (!model_->definition()) {
    // A negative or unknown service code: an empty pane.
    empty_ = true;
    // saveButton(), statusButton() and deleteButton() return null for such a pane, so callers have
    // to check them.
    return;
  }
  const auto definition = *model_->definition();
  icon_ = new QLabel(this);
  icon_->setObjectName("serviceIcon");
  icon_->setPixmap(serviceIconPixmap(definition.icon, 50, devicePixelRatioF()));
  icon_->setContentsMargins(0, 10, 0, 0);
  layout->addWidget(icon_, 0, Qt::AlignHCenter);
  title_ = new QLabel(this);
  title_->setObjectName("accountTitle");
  // The title holds the account's display name. Left to itself, a QLabel guesses whether its text
  // is rich text and could take markup in the name for formatting.
  title_->setTextFormat(Qt::PlainText);
  layout->addWidget(title_, 0, Qt::AlignHCenter);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);

  statusText_ = makeNote({}, false, this);
  statusText_->setObjectName("statusText");
  statusText_->setAlignment(Qt::AlignHCenter);
  statusText_->setContentsMargins(0, 10, 0, 0);
  layout->addWidget(statusText_);
  statusButton_ = new QPushButton(this);
  statusButton_->setObjectName("statusButton");
  statusButton_->setCursor(Qt::PointingHandCursor);
  layout->addSpacing(10);
  layout->addWidget(statusButton_, 0, Qt::AlignHCenter);

  readsNotice_ = makeNote(ManageServiceModel::kReadsNotice, false, this);
  readsNotice_->setObjectName("readsNotice");
  readsNotice_->setContentsMargins(50, 10, 0, 0);
  layout->addWidget(readsNotice_);
  sourceGrid_ = new QWidget(this);
  sourceLayout_ = new QGridLayout(sourceGrid_);
  sourceLayout_->setContentsMargins(50, 0, 0, 0);
  sourceLayout_->setVerticalSpacing(20);
  for (int column = 0; column < 2; ++column) {
    sourceLayout_->setColumnStretch(column, 1);
    sourceLayout_->setColumnMinimumWidth(column, 10);
  }
  layout->addWidget(sourceGrid_);
  auto* saveRow = new QHBoxLayout;
  saveRow->setContentsMargins(10, 20, 0, 0);
  save_ = new QPushButton(ManageServiceModel::kSaveTitle, this);
  save_->setObjectName("saveButton");
  save_->setCursor(Qt::PointingHandCursor);
  save_->setDefault(true);
  saveRow->addWidget(save_);
  saveRow->addStretch(1);
  layout->addLayout(saveRow);

  layout->addStretch(1);
  authError_ = makeNote({}, false, this);
  authError_->setObjectName("authError");
  authError_->setAlignment(Qt::AlignHCenter);
  authError_->setContentsMargins(0, 0, 0, 20);
  setTextColor(authError_, statusQColor(StatusColor::red, palette()));
  layout->addWidget(authError_);
  delete_ = new QPushButton(symbolIcon("trash"), ManageServiceModel::kDeleteTitle, this);
  delete_->setObjectName("deleteButton");
  delete_->setCursor(Qt::PointingHandCursor);
  delete_->setFlat(true);
  // Works on a copy of the button's own palette and changes one role, so its other colours stay as
  // they were.
  QPalette red = delete_->palette();
  red.setColor(QPalette::ButtonText, statusQColor(StatusColor::red, palette()));
  delete_->setPalette(red);
  layout->addWidget(delete_, 0, Qt::AlignHCenter | Qt::AlignBottom);

  // One button serves two cases and its meaning can change with each render, so the status is
  // asked for at the click and not captured here.
  connect(statusButton_, &QPushButton::clicked, this, [this] {
    // "Retry connection" does nothing: the crawler retries such an account on every pass.
    if (auto status = model_->statusSection(); status && status->reauthNeeded)
      model_->reauthenticate();
  });
  connect(save_, &QPushButton::clicked, this, [this] { model_->saveSourceChanges(); });
  connect(delete_, &QPushButton::clicked, this, [this] { model_->requestDeletion(); });
}

void ManageServiceView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later show events, as when the user returns to the pane, leave the model alone.
  if (appeared_) return;
  appeared_ = true;
  model_->loadSelectedService();
}

void ManageServiceView::setSelectedService(Service service) {
  // Nothing is drawn here; the screen changes when the model runs its change callback.
  model_->setSelectedService(std::move(service));
}

QCheckBox* ManageServiceView::sourceBox(std::int64_t number) const {
  // An empty pane never builds boxes, so there every number gives null.
  auto it = boxes_.find(number);
  return it == boxes_.end() ? nullptr : it->second;
}

void ManageServiceView::rebuildSourceBoxes() {
  fillSourceBoxes(
      boxes_, model_->availableServiceSources(), sourceGrid_, sourceLayout_, Qt::AlignLeft,
      [this](std::int64_t number, bool ticked) { model_->sourceSelectionChanged(number, ticked); });
  // Keeps the labels as well as the numbers, so render() notices a renamed source and not only an
  // added or removed one.
  boxesFor_ = model_->availableServiceSources();
}

void ManageServiceView::render() {
  // Comes before the check for an empty pane, so the deletion question can open and close even
  // where no widgets were built.
  syncConfirmation();
  if (empty_) return;
  const auto& model = *model_;
  const auto& account = model.selectedService();
  // The definition is used without a check: the pane has widgets only because there was one when
  // it was built, and a record set later must still have one.
  title_->setText(qText(model.definition()->name + " Id: " + account.serviceDisplayName));

  const auto status = model.statusSection();
  statusText_->setVisible(status.has_value());
  statusButton_->setVisible(status.has_value());
  if (status) {
    statusText_->setText(qText(status->message));
    setTextColor(statusText_, statusQColor(status->color, palette()));
    statusButton_->setText(status->reauthNeeded ? ManageServiceModel::kReauthenticateTitle
                                                : ManageServiceModel::kRetryTitle);
    // Re-authenticating is offered as the solid default button, a retry as flat blue text.
    statusButton_->setDefault(status->reauthNeeded);
    statusButton_->setFlat(!status->reauthNeeded);
    // The palette stays on the button between renders, so both cases set the colour. Otherwise a
    // re-authentication that follows a retry would keep the blue text.
    QPalette tint = statusButton_->palette();
    tint.setColor(QPalette::ButtonText, status->reauthNeeded ? palette().color(QPalette::ButtonText)
                                                             : QColor(0x1C, 0x71, 0xD8));
    statusButton_->setPalette(tint);
  }

  // An account with an error status shows no sources, so the notice, the boxes and the save button
  // stay hidden while it lasts.
  const bool sources = !status && !model.availableServiceSources().empty();
  // Done even while the grid is hidden, so the boxes are right when the status clears. boxesFor_
  // starts empty, so an account without sources builds nothing.
  if (boxesFor_ != model.availableServiceSources()) rebuildSourceBoxes();
  for (auto& [number, box] : boxes_) {
    // Without the blocker, a tick set from the model would be reported as a change made by the
    // user.
    QSignalBlocker block(box);
    box->setChecked(model.enabledServiceSources().contains(number));
  }
  readsNotice_->setVisible(sources);
  sourceGrid_->setVisible(sources);
  save_->setVisible(sources && model.showSaveButton());

  authError_->setVisible(model.showAuthErrorMessage());
  authError_->setText(qText(model.authErrorMessage()));
}

// Compares what the model wants with the box on screen, so it can run on every render without
// asking twice.
void ManageServiceView::syncConfirmation() {
  const bool wanted = model_->showAccountDeletionAlert();
  if (!wanted) {
    // Closing also ends in the finished handler below, which then finds the question withdrawn and
    // does not dismiss it again.
    if (confirmation_) confirmation_->close();
    return;
  }
  // A box deletes itself on closing and the QPointer then turns null, which lets the question be
  // asked anew.
  if (confirmation_) return;
  auto* box = new QMessageBox(this);
  box->setObjectName("deletionConfirmation");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(ManageServiceModel::kConfirmTitle);
  box->setText(ManageServiceModel::kConfirmTitle);
  box->setInformativeText(ManageServiceModel::kConfirmMessage);
  box->setIconPixmap(iconPixmap(symbolPath("exclamationmark.triangle"), 48, devicePixelRatioF()));
  auto* confirm = box->addButton(ManageServiceModel::kConfirmButton, QMessageBox::DestructiveRole);
  confirm->setObjectName("confirmButton");
  // With one button Qt makes it the escape button, and Escape would delete the account.
  auto* cancel = box->addButton(QMessageBox::Cancel);
  box->setEscapeButton(cancel);
  confirm->setCursor(Qt::PointingHandCursor);
  cancel->setCursor(Qt::PointingHandCursor);
  // Enter on the freshly opened question therefore cancels too.
  box->setDefaultButton(cancel);
  // Buttons are told apart by pointer; a click on Cancel does nothing here and is left to the
  // finished handler.
  connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
    if (clicked == confirm) model_->confirmDeletion();
  });
  // Reached by Cancel, Escape and closing the window alike. The check keeps dismissDeletion() to a
  // question the model still holds open, so an answered one is not dismissed.
  connect(box, &QMessageBox::finished, this, [this] {
    if (model_->showAccountDeletionAlert()) model_->dismissDeletion();
  });
  // Stored before open(), so a render that runs while the box comes up finds it and makes no
  // second one.
  confirmation_ = box;
  widenForTitle(*box);
  // Returns at once; the answer arrives through the two connections above.
  box->open();
}

}  // namespace quillfern
