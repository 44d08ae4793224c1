/*
 * Lays out the crawl settings and keeps the controls and the stored values in step. A user's
 * change goes from the control's signal straight into `settings_`; a change reported by the
 * watcher goes through `onSettingChanged`, which reads the value again and shows it. The two
 * directions do not loop, because the code listens only to signals that user actions emit. Pausing
 * also involves `state_`, which holds the formatted pause time, and `hub_`, which carries the
 * announcement.
 */
#include "ui/settings/CrawlerSettingsView.h"

#include "ui/settings/SettingsTabMetrics.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <string>

#include "core/CalendarMath.h"
#include "core/EventPayloads.h"
#include "runtime/Clock.h"
#include "runtime/DiagnosticLog.h"
#include "ui/theme/Localized.h"
#include "ui/settings/SettingsWatcher.h"
#include "ui/theme/SymbolTable.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

// These keys name the stored values, so changing one would orphan what is already saved under it.
// Pickers and their lambdas hold them as string_view, which is valid for the tab's whole life
// because the characters are literals.
constexpr std::string_view kDocFrequency = "docCrawlFrequency";
constexpr std::string_view kMailFrequency = "mailCrawlFrequency";
constexpr std::string_view kMessageFrequency = "messageCrawlFrequency";
constexpr std::string_view kCalendarFrequency = "calendarCrawlFrequency";
constexpr std::string_view kMaxFileSize = "maxFileSize";
constexpr std::string_view kMaxCrawlAge = "maxCrawlAge";
constexpr std::string_view kCanCrawlImages = "canCrawlImages";
constexpr std::string_view kCrawlingPaused = "crawlingPaused";
constexpr std::string_view kCrawlPauseTime = "crawlPauseTime";

}  // namespace

// Integer division drops the remainder: 1800 gives "30 minutes" and 18000 gives "5 hours", but
// 5400 would read "1 hours". A new choice should therefore be a whole number of minutes, or of
// hours from 3600 on.
QString CrawlerSettingsView::frequencyLabel(std::int64_t seconds) {
  if (seconds >= 3600) return QString::number(seconds / 3600) + " " + localized("hours");
  return QString::number(seconds / 60) + " " + localized("minutes");
}

// Any number without a case of its own gets the no-limit text, so a new entry in
// kMaxCrawlAgeChoices needs a case here too, or it would look the same as 10000.
QString CrawlerSettingsView::crawlAgeLabel(std::int64_t months) {
  switch (months) {
    case 6:
    case 12:
    case 18:
      return localized("%1 months").arg(months);
    case 24:
      return localized("2 years");
    case 60:
      return localized("5 years");
    default:
      return localized("Crawl everything (uses more disk space)");
  }
}

QString CrawlerSettingsView::fileSizeLabel(std::int64_t megabytes) {
  return QString::number(megabytes) + " MB";
}

// `shownMaxCrawlAge_` is initialised from the member `settings_`, not from the parameter, which
// has been moved from by then. That relies on `settings_` being declared before it in the class.
// In the body the controls are all created before the first values are shown, since
// `showPauseState` uses three of them without a null check.
CrawlerSettingsView::CrawlerSettingsView(UserData settings, SettingsWindowState& state,
                                         Defaults defaults, QuillfernNotificationCenter* hub,
                                         QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      state_(state),
      defaults_(defaults),
      hub_(hub != nullptr ? *hub : QuillfernNotificationCenter::shared()),
      shownMaxCrawlAge_(settings_.getInt(kMaxCrawlAge).value_or(defaults.maxCrawlAgeMonths)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(4);
  column->setAlignment(Qt::AlignHCenter);

  auto* formBox = new QWidget(this);
  formBox->setMaximumWidth(kSettingsFormWidth);
  auto* form = new QFormLayout(formBox);
  form->setContentsMargins(8, 4, 8, 0);
  form->setVerticalSpacing(3);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // The last argument turns a raw stored number into the text of its entry; the four frequencies
  // share one list of choices and one label function.
  addPicker(form, "Crawl documents every", kDocFrequency, defaults_.docCrawlFrequency,
            kFrequencyChoices, &frequencyLabel);
  addPicker(form, "Crawl emails every", kMailFrequency, defaults_.mailCrawlFrequency,
            kFrequencyChoices, &frequencyLabel);
  addPicker(form, "Crawl messages, Slack etc. every", kMessageFrequency,
            defaults_.messageCrawlFrequency, kFrequencyChoices, &frequencyLabel);
  addPicker(form, "Crawl calendar events. every", kCalendarFrequency,
            defaults_.calendarCrawlFrequency, kFrequencyChoices, &frequencyLabel);
  addPicker(form, "Maximum file size to crawl", kMaxFileSize, defaults_.maxFileSize,
            kFilesizeLimitChoices, &fileSizeLabel);
  addPicker(form, "Ignore data older than", kMaxCrawlAge, defaults_.maxCrawlAgeMonths,
            kMaxCrawlAgeChoices, &crawlAgeLabel);
  column->addWidget(formBox, 0, Qt::AlignHCenter);

  auto* imagesRow = new QHBoxLayout;
  imagesRow->addWidget(new QLabel(localized("Crawl images (more battery consumption)"), this));
  images_ = new QCheckBox(this);
  images_->setAccessibleName(localized("Crawl images (more battery consumption)"));
  imagesRow->addWidget(images_);
  column->addLayout(imagesRow);
  column->setAlignment(imagesRow, Qt::AlignHCenter);
  // `clicked` comes from the user only, so showing the stored value writes nothing.
  connect(images_, &QCheckBox::clicked, this,
          [this](bool checked) { settings_.setBool(kCanCrawlImages, checked); });

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  pause_ =
      new QPushButton(symbolIcon("pause.circle"), localized("Pause crawling for 2 hours"), this);
  pause_->setCursor(Qt::PointingHandCursor);
  column->addWidget(pause_, 0, Qt::AlignHCenter);
  connect(pause_, &QPushButton::clicked, this, [this] { pauseCrawling(); });

  pausedRow_ = new QWidget(this);
  auto* paused = new QVBoxLayout(pausedRow_);
  paused->setContentsMargins(0, 0, 0, 0);
  paused->setSpacing(0);
  pausedLine_ = new QLabel(pausedRow_);
  paused->addWidget(pausedLine_, 0, Qt::AlignHCenter);
  resume_ = new QPushButton(localized("Resume"), pausedRow_);
  resume_->setFlat(true);
  resume_->setCursor(Qt::PointingHandCursor);
  resume_->setStyleSheet(currentInterfaceStyle() == InterfaceStyle::Dark
                             ? "QPushButton { color: #BFE0FF; border: none; padding: 2px; }"
                             : "QPushButton { color: #1E6FD9; border: none; padding: 2px; }");
  paused->addWidget(resume_, 0, Qt::AlignHCenter);
  connect(resume_, &QPushButton::clicked, this, [this] { resumeCrawling(); });
  column->addWidget(pausedRow_);
  runningSpacer_ = new QLabel(this);
  runningSpacer_->setContentsMargins(12, 12, 12, 12);
  // Measured after the Resume button has joined the row, so that the button's height counts.
  runningSpacer_->setMinimumHeight(pausedRow_->sizeHint().height());
  column->addWidget(runningSpacer_);
  column->addStretch(1);

  // Filling in the first values writes nothing: setCurrentIndex does not emit `activated`, and
  // setChecked does not emit `clicked`.
  for (const auto& p : pickers_) showPicker(p);
  images_->setChecked(settings_.getBool(kCanCrawlImages).value_or(defaults_.canCrawlImages));
  showPauseState();

  state_.addListener([this] { showPauseState(); });
  // Lists the same nine keys as the constants above. A new setting has to be added here and
  // handled in `onSettingChanged`, or a change made elsewhere would not show in an open tab.
  new SettingsWatcher(
      settings_,
      {std::string(kDocFrequency), std::string(kMailFrequency), std::string(kMessageFrequency),
       std::string(kCalendarFrequency), std::string(kMaxFileSize), std::string(kMaxCrawlAge),
       std::string(kCanCrawlImages), std::string(kCrawlingPaused), std::string(kCrawlPauseTime)},
      [this](const std::string& key) { onSettingChanged(key); }, this);
}

// Each entry carries its raw number as item data, and that number is what gets stored, so labels
// can be reworded or translated without touching saved settings. `key` is captured as a view and
// kept in `pickers_`, so the caller must pass one whose characters outlive the tab.
void CrawlerSettingsView::addPicker(QFormLayout* form, const char* label, std::string_view key,
                                    std::int64_t fallback, std::span<const std::int64_t> choices,
                                    QString (*labelFor)(std::int64_t)) {
  auto* box = new QComboBox(this);
  for (auto value : choices) box->addItem(labelFor(value), QVariant::fromValue<qlonglong>(value));
  box->setCursor(Qt::PointingHandCursor);
  form->addRow(localized(label), box);
  // Written on `activated` only: it comes from the user, while showing a value that is no
  // choice (setCurrentIndex(-1)) emits `currentIndexChanged` and must write nothing.
  connect(box, &QComboBox::activated, this, [this, box, key](int index) {
    if (index < 0) return;
    settings_.setInt(key, box->itemData(index).toLongLong());
  });
  pickers_.push_back({key, fallback, box});
}

// The lookup goes by number, with the same qlonglong type that `addPicker` stored. For a
// frequency, 900 is found at index 2, while 1200 is not found, giving -1 and an empty box.
void CrawlerSettingsView::showPicker(const Picker& picker) {
  const auto value = settings_.getInt(picker.key).value_or(picker.fallback);
  // No entry for a value that is no choice: it stays stored until the user picks one.
  picker.box->setCurrentIndex(picker.box->findData(QVariant::fromValue<qlonglong>(value)));
}

// Gives null for a key without a picker, such as the one for images, which has a checkbox.
QComboBox* CrawlerSettingsView::picker(std::string_view key) const {
  for (const auto& p : pickers_) {
    if (p.key == key) return p.box;
  }
  return nullptr;
}

// Whether crawling is paused comes from the settings, but the time comes ready formatted from
// `state_`. The row and the spacer are switched in opposite directions, so exactly one of them
// takes up space.
void CrawlerSettingsView::showPauseState() {
  const bool paused = settings_.getBool(kCrawlingPaused).value_or(defaults_.crawlingPaused);
  pausedLine_->setText(localized("Crawling paused at ") + state_.pauseTimeString());
  pausedRow_->setVisible(paused);
  runningSpacer_->setVisible(!paused);
}

// Changes only the text in `state_`; the label gets it when `showPauseState` runs.
void CrawlerSettingsView::updatePauseTimeString() {
  const double at = settings_.getDouble(kCrawlPauseTime).value_or(defaults_.crawlPauseTime);
  state_.setPauseTimeString(QString::fromStdString(formatDate(at, "yyyy-MM-dd HH:mm")));
}

// The order matters: `updatePauseTimeString` reads back the time stored just before it, and
// `showPauseState` then reads the text that it made. The event goes out last, so a receiver that
// looks at the settings finds the pause already stored.
void CrawlerSettingsView::pauseCrawling() {
  settings_.setBool(kCrawlingPaused, true);
  settings_.setDouble(kCrawlPauseTime, currentClock()->now());
  updatePauseTimeString();
  showPauseState();
  postEvent<events::PauseCrawling>(hub_, true);
}

// Stores before it posts, for the same reason as `pauseCrawling`.
void CrawlerSettingsView::resumeCrawling() {
  settings_.setBool(kCrawlingPaused, false);
  showPauseState();
  postEvent<events::PauseCrawling>(hub_, false);
}

// Takes the value from the settings again, as only the key is passed in; a key that has been
// removed therefore shows its default.
void CrawlerSettingsView::onSettingChanged(const std::string& key) {
  if (key == kCanCrawlImages) {
    images_->setChecked(settings_.getBool(kCanCrawlImages).value_or(defaults_.canCrawlImages));
  } else if (key == kCrawlingPaused || key == kCrawlPauseTime) {
    showPauseState();
  }
  for (const auto& p : pickers_) {
    if (p.key == key) showPicker(p);
  }
  // Only a raised limit is logged: 12 to 24 writes a line, 24 to 12 does not. Having no limit is
  // stored as 10000, the largest choice, so going there from 60 counts as a raise without a
  // special case.
  if (key == kMaxCrawlAge) {
    const auto now = settings_.getInt(kMaxCrawlAge).value_or(defaults_.maxCrawlAgeMonths);
    if (now > shownMaxCrawlAge_) {
      diagnosticLine("maxCrawlAge changed. Old value " + std::to_string(shownMaxCrawlAge_) +
                     ", new Value " + std::to_string(now));
    }
    // Updated after a lowering too, so that the next change is compared with the latest value: 24,
    // 12, 18 logs the step from 12 to 18.
    shownMaxCrawlAge_ = now;
  }
}

}  // namespace quillfern
