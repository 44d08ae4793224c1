/*
 * Builds the filter controls and keeps them in step with a SearchFiltersModel. A user's edit goes
 * from the control's signal to a model setter, and the model's change callback leads to refresh(),
 * which reads the controls' state back from the model. The connected signals are either ones that
 * setting a control from code does not raise, or are blocked while refresh() sets it, so a redraw
 * is not taken for an edit. Each signal handler and refresh() first check model_, which detach()
 * sets to null.
 */
#include "ui/assistant/qt/SearchFiltersView.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/theme/Localized.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

using DateFilter = SearchFiltersModel::DateFilter;

QLabel* weighted(const QString& text, QFont::Weight weight, QWidget* parent) {
  auto* label = new QuillfernText(text, parent);
  QFont f = label->font();
  f.setWeight(weight);
  label->setFont(f);
  return label;
}

QDate toQDate(CalendarDay day) { return QDate(day.year, day.month, day.day); }
CalendarDay toDay(QDate date) { return {date.year(), date.month(), date.day()}; }

// The system grey of the sender field and its underline, readable on both backgrounds.
const QColor kGrey(142, 142, 147);

// The style draws a check box's outline from the window colour, which on the dark gradient
// would leave an unticked box unseen; the grey gives it an edge in both styles.
void outlined(QCheckBox* box) {
  QPalette p = box->palette();
  p.setColor(QPalette::Window, kGrey);
  box->setPalette(p);
}

}  // namespace

SearchFiltersView::SearchFiltersView(SearchFiltersModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
  setObjectName("searchFilters");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 8, 0, 0);

  // Light strokes thin out to a blur on the dark background: there it takes the normal weight.
  heading_ = weighted(localized("Filter results by:"),
                      currentInterfaceStyle() == InterfaceStyle::Dark ? QFont::Normal : QFont::Light,
                      this);
  heading_->setContentsMargins(20, 0, 0, 0);
  stack->addWidget(heading_);

  auto* senderRow = new QHBoxLayout;
  senderRow->setContentsMargins(50, 10, 0, 0);
  senderRow->addWidget(weighted(localized("Sender"), QFont::Normal, this), 0, Qt::AlignVCenter);
  auto* underlined = new QWidget(this);
  underlined->setFixedWidth(300);
  auto* column = new QVBoxLayout(underlined);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  sender_ = new QLineEdit(underlined);
  sender_->setObjectName("senderField");
  sender_->setFrame(false);
  // The name in the theme's grey (the system grey, kept for the line, is too faint for text).
  QPalette grey = sender_->palette();
  grey.setColor(QPalette::Text, secondaryTextColor());
  // Transparent, so the field has no box of its own and just the line below marks it.
  grey.setColor(QPalette::Base, Qt::transparent);
  sender_->setPalette(grey);
  sender_->setTextMargins(0, 10, 0, 0);
  column->addWidget(sender_);
  auto* line = new QWidget(underlined);
  line->setFixedHeight(1);
  // A bare QWidget paints no background of its own here; auto fill makes it paint its Window
  // colour, and that is the line.
  line->setAutoFillBackground(true);
  QPalette linePalette = line->palette();
  linePalette.setColor(QPalette::Window, kGrey);
  line->setPalette(linePalette);
  column->addWidget(line);
  // Balances the 10 px text margin above the name, so that centring in the row lines the "Sender"
  // label up with the name rather than with the line.
  column->addSpacing(10);
  senderRow->addWidget(underlined, 0, Qt::AlignVCenter);
  senderRow->addStretch(1);
  stack->addLayout(senderRow);
  // textEdited rather than textChanged: the setText() calls in refresh() and senderEdited() do not
  // raise it.
  connect(sender_, &QLineEdit::textEdited, this,
          [this](const QString& text) { senderEdited(text); });

  auto* typeRow = new QHBoxLayout;
  typeRow->setContentsMargins(50, 10, 0, 0);
  typeRow->addWidget(weighted(localized("Search in"), QFont::Normal, this), 0, Qt::AlignVCenter);
  typeRow->addSpacing(30);
  const auto& labels = SearchFiltersModel::searchTypes();
  // The index is the one link between a box and its kind of source: searchTypes()[i], types_[i]
  // and the model's selection i must keep the same order.
  for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
    // The labels show as given, untranslated.
    auto* toggle = new QCheckBox(QString::fromStdString(labels[i]), this);
    toggle->setObjectName("searchTypeToggle");
    QFont small = toggle->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    toggle->setFont(small);
    outlined(toggle);
    // clicked comes from a click and not from setChecked(). The index is captured by value, as the
    // loop variable is gone by the time of the click.
    connect(toggle, &QCheckBox::clicked, this, [this, i](bool checked) {
      if (model_) model_->setSearchTypeSelected(i, checked);
    });
    types_.push_back(toggle);
    typeRow->addWidget(toggle, 0, Qt::AlignVCenter);
  }
  typeRow->addStretch(1);
  stack->addLayout(typeRow);

  auto* dateRow = new QHBoxLayout;
  dateRow->setContentsMargins(50, 12, 0, 0);
  dateRow->addWidget(dateFilter(DateFilter::newerThan, localized("Newer than")), 0,
                     Qt::AlignVCenter);
  dateRow->addSpacing(50);
  dateRow->addWidget(dateFilter(DateFilter::olderThan, localized("Older than")), 0,
                     Qt::AlignVCenter);
  dateRow->addStretch(1);
  stack->addLayout(dateRow);
  stack->addStretch(1);

  // Registered only once all the controls exist, because refresh() uses sender_ and both entries
  // of switches_ and pickers_ without a null check.
  model.setOnChanged([this] { refresh(); });
  refresh();
  sender_->setFocus();
}

QWidget* SearchFiltersView::dateFilter(DateFilter filter, const QString& displayText) {
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  auto* header = new QHBoxLayout;
  auto* toggle = new QCheckBox(box);
  toggle->setObjectName("dateSwitch");
  outlined(toggle);
  header->addWidget(toggle, 0, Qt::AlignVCenter);
  header->addWidget(weighted(displayText, QFont::Normal, box), 0, Qt::AlignVCenter);
  header->addStretch(1);
  column->addLayout(header);
  auto* picker = new QDateEdit(box);
  picker->setObjectName("datePicker");
  picker->setCalendarPopup(true);
  picker->setDisplayFormat("d MMM yyyy");
  column->addWidget(picker);
  // The enum value is the index into both arrays, which have two entries, so it must be 0 or 1.
  const int i = static_cast<int>(filter);
  switches_[i] = toggle;
  pickers_[i] = picker;
  connect(toggle, &QCheckBox::clicked, this, [this, filter](bool checked) {
    if (model_) model_->setDateFilterEnabled(filter, checked);
  });
  // Set with signals blocked everywhere else, so this is the user's edit.
  connect(picker, &QDateEdit::dateChanged, this, [this, filter](QDate date) {
    if (model_ && date.isValid()) model_->setDate(filter, toDay(date));
  });
  return box;
}

void SearchFiltersView::senderEdited(const QString& text) {
  if (!model_) return;
  model_->setSenderName(text.toStdString());
  const QString kept = QString::fromStdString(model_->senderName());
  if (kept == sender_->text()) return;
  // What the model refused (a double quote) leaves the field; the cursor stays after what the
  // user typed.
  const int cursor = sender_->cursorPosition() - text.left(sender_->cursorPosition()).count('"');
  sender_->setText(kept);
  sender_->setCursorPosition(cursor);
}

void SearchFiltersView::refresh() {
  if (!model_) return;
  const auto& m = *model_;
  const QString sender = QString::fromStdString(m.senderName());
  // Writing only a text that differs matters while the user types: setText() would move the cursor
  // to the end and drop the undo history.
  if (sender_->text() != sender) sender_->setText(sender);
  for (int i = 0; i < static_cast<int>(types_.size()); ++i) {
    QSignalBlocker quiet(types_[i]);
    types_[i]->setChecked(m.isSearchTypeSelected(i));
  }
  const QDate today = toQDate(m.today());
  for (auto filter : {DateFilter::newerThan, DateFilter::olderThan}) {
    const int i = static_cast<int>(filter);
    const bool on = m.isDateFilterEnabled(filter);
    {
      QSignalBlocker quiet(switches_[i]);
      switches_[i]->setChecked(on);
    }
    // Needed before the maximum is set, since lowering the maximum can itself change the date and
    // raise dateChanged.
    QSignalBlocker quiet(pickers_[i]);
    pickers_[i]->setMaximumDate(today);
    // If today is 10 March and the model holds 15 March, the picker shows 10 March and the model
    // keeps 15 March.
    pickers_[i]->setDate(std::min(toQDate(m.date(filter)), today));
    // With its filter off, a picker still shows the date but cannot be edited.
    pickers_[i]->setEnabled(on);
  }
}

}  // namespace quillfern
