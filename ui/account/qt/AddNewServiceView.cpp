/*
 * Builds the pane's widgets once and then lets the model drive them. The picker, the Add button
 * and the tick boxes only pass the user's actions to the model, and the model's change callback
 * runs render(), which copies the model's state back into the widgets. Because render() writes to
 * controls that also report the user's actions, it blocks their signals while it does so. The
 * constructor renders once itself, and the service codes are asked for when the pane is first
 * shown.
 */
#include "ui/account/qt/AddNewServiceView.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/account/qt/AccountViewStyle.h"

namespace quillfern {

AddNewServiceView::AddNewServiceView(AccountWindowEnvironment environment,
                                     std::int64_t newServiceCode, std::int64_t maxCrawlAgeDefault,
                                     bool canCrawlImagesDefault,
                                     std::function<void()> loadServiceList, QWidget* parent)
    : QWidget(parent),
      model_(AddNewServiceModel::create(std::move(environment), newServiceCode, maxCrawlAgeDefault,
                                        canCrawlImagesDefault, std::move(loadServiceList))) {
  setObjectName("addNewServiceView");
  auto* layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignTop);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 10, 0, 0);
  row->addWidget(new QLabel(AddNewServiceModel::kPickerLabel, this));
  picker_ = new QComboBox(this);
  picker_->setObjectName("servicePicker");
  picker_->setCursor(Qt::PointingHandCursor);
  row->addWidget(picker_);
  add_ = new QPushButton(AddNewServiceModel::kAddTitle, this);
  add_->setObjectName("addButton");
  add_->setCursor(Qt::PointingHandCursor);
  add_->setDefault(true);
  row->addWidget(add_);
  row->addStretch(1);
  layout->addLayout(row);

  readOnlyNotice_ = makeNote(AddNewServiceModel::kReadOnlyNotice, true, this);
  readOnlyNotice_->setObjectName("readOnlyNotice");
  readOnlyNotice_->setAlignment(Qt::AlignHCenter);
  readOnlyNotice_->setContentsMargins(0, 60, 0, 0);
  layout->addWidget(readOnlyNotice_);
  sourceGrid_ = new QWidget(this);
  sourceLayout_ = new QGridLayout(sourceGrid_);
  sourceLayout_->setContentsMargins(0, 20, 0, 0);
  sourceLayout_->setVerticalSpacing(20);
  // Both columns get the same stretch, so that spare width is shared evenly between them.
  for (int column = 0; column < 2; ++column) {
    sourceLayout_->setColumnStretch(column, 1);
    sourceLayout_->setColumnMinimumWidth(column, 10);
  }
  layout->addWidget(sourceGrid_);

  folderNotice_ = makeNote(AddNewServiceModel::kFolderNotice, true, this);
  folderNotice_->setObjectName("folderNotice");
  folderNotice_->setAlignment(Qt::AlignHCenter);
  folderNotice_->setContentsMargins(0, 60, 0, 0);
  layout->addWidget(folderNotice_);
  imageNote_ = makeNote({}, true, this);
  imageNote_->setObjectName("imageNote");
  imageNote_->setAlignment(Qt::AlignHCenter);
  imageNote_->setContentsMargins(0, 10, 0, 0);
  layout->addWidget(imageNote_);

  // The stretch takes up the free height, which puts the two lines added after it at the bottom of
  // the pane.
  layout->addStretch(1);
  errorLine_ = makeNote({}, false, this);
  errorLine_->setObjectName("errorLine");
  errorLine_->setAlignment(Qt::AlignHCenter);
  errorLine_->setContentsMargins(0, 0, 0, 20);
  setTextColor(errorLine_, statusQColor(StatusColor::red, palette()));
  layout->addWidget(errorLine_);
  crawlAgeNote_ = makeNote(QString::fromStdString(AddNewServiceModel::crawlAgeNote()), false, this);
  crawlAgeNote_->setObjectName("crawlAgeNote");
  crawlAgeNote_->setAlignment(Qt::AlignHCenter);
  crawlAgeNote_->setContentsMargins(0, 0, 0, 20);
  layout->addWidget(crawlAgeNote_);

  // The list holds a separator line after every entry, so entries are found by their code.
  connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Separators carry no data, and neither does index -1, so both give an invalid variant and
    // only a real entry reaches the model.
    const QVariant code = picker_->itemData(index);
    if (code.isValid()) model_->setNewServiceCode(code.toLongLong());
  });
  connect(add_, &QPushButton::clicked, this, [this] { model_->addSelectedService(); });
  // Set only once the widgets exist, since render() uses them without null checks. The call below
  // then shows what the model holds already.
  model_->setChangeCallback([this] { render(); });
  render();
}

void AddNewServiceView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the pane comes back on screen; the flag keeps the codes to one
  // load per view.
  if (appeared_) return;
  appeared_ = true;
  model_->loadServiceCodes();
}

QCheckBox* AddNewServiceView::sourceBox(std::int64_t source) const {
  auto it = boxes_.find(source);
  return it == boxes_.end() ? nullptr : it->second;
}

void AddNewServiceView::rebuildSourceBoxes() {
  fillSourceBoxes(
      boxes_, model_->availableServiceSources(), sourceGrid_, sourceLayout_, Qt::AlignHCenter,
      [this](std::int64_t source, bool ticked) { model_->sourceToggled(source, ticked); });
  // render() compares these two with the model to decide whether the boxes still fit. A rebuild
  // drops the old boxes, so a pointer taken from sourceBox() must not be kept across one.
  boxesForCounter_ = model_->serviceSelectionCounter();
  boxesForCode_ = model_->newServiceCode();
}

void AddNewServiceView::render() {
  const auto& model = *model_;
  // A service takes two rows, its entry and the separator after it, so three services make a count
  // of 6.
  if (picker_->count() != static_cast<int>(model.serviceCodes().size()) * 2) {
    // Clearing and refilling move the current index; unblocked, that would reach
    // setNewServiceCode() and replace the model's choice.
    QSignalBlocker block(picker_);
    picker_->clear();
    for (auto code : model.serviceCodes()) {
      // at() throws for a code without a definition, so the model may list defined services only.
      const auto& definition = serviceDefinitions().at(code);
      picker_->addItem(serviceIcon(definition.icon, palette()), qText(model.serviceLabel(code)),
                       QVariant::fromValue<qlonglong>(code));
      picker_->insertSeparator(picker_->count());
    }
  }
  {
    QSignalBlocker block(picker_);
    // findData() gives -1 for a code that is not in the list, which leaves the picker with nothing
    // selected.
    picker_->setCurrentIndex(
        picker_->findData(QVariant::fromValue<qlonglong>(model.newServiceCode())));
  }
  // A change of service (the counter) gives fresh boxes, all ticked as the model says.
  if (boxesForCounter_ != model.serviceSelectionCounter() ||
      boxesForCode_ != model.newServiceCode() ||
      boxes_.size() != model.availableServiceSources().size())
    rebuildSourceBoxes();
  // Ticks are set on every render, not only after a rebuild, and blocked so that they are not
  // reported as the user's own.
  for (auto& [source, box] : boxes_) {
    QSignalBlocker block(box);
    box->setChecked(model.selectedServiceSources().contains(source));
  }

  // A service with sources shows the notice and the grid, one with custom selection instead shows
  // the folder texts, and one with neither shows none of them.
  const bool sources = !model.availableServiceSources().empty();
  const bool folders = !sources && model.serviceSupportsCustomSelection();
  readOnlyNotice_->setVisible(sources);
  sourceGrid_->setVisible(sources);
  folderNotice_->setVisible(folders);
  imageNote_->setVisible(folders);
  imageNote_->setText(model.folderImageNote());

  add_->setEnabled(model.canAdd());
  // The note is a single value, so the error and the crawl age are never visible together.
  const auto note = model.bottomNote();
  errorLine_->setVisible(note == AddNewServiceModel::BottomNote::error);
  errorLine_->setText(qText(model.errorMessage()));
  crawlAgeNote_->setVisible(note == AddNewServiceModel::BottomNote::crawlAge);
}

}  // namespace quillfern
