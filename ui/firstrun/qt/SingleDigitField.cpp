/*
 * Turns a line edit into a box that corrects its text after each edit and reports to its page
 * through three callbacks. User edits run through filter(), which compares the result with value_
 * to decide whether there is a change to report. The keyboard and menu paste commands bypass that
 * path and go to pasteCommand(). Callbacks that were not set are skipped.
 */
#include "ui/firstrun/qt/SingleDigitField.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/firstrun/PinCharacters.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

std::string joined(const std::vector<std::string>& characters) {
  std::string out;
  for (const auto& c : characters) out += c;
  return out;
}

}  // namespace

SingleDigitField::SingleDigitField(int index, QWidget* parent) : QLineEdit(parent), index_(index) {
  setObjectName(QString("pinBox%1").arg(index));
  // The frame is turned off because paintEvent() draws its own outline.
  setFrame(false);
  setPlaceholderText(QString());
  setAlignment(Qt::AlignCenter);
  setFixedSize(kSide, kSide);
  QFont font = this->font();
  font.setPointSizeF(font.pointSizeF() * 1.5);
  font.setBold(true);
  setFont(font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Text, toQColor(themeTextColor()));
  palette.setColor(QPalette::Base, Qt::transparent);
  setPalette(palette);
  // textEdited fires for user edits but not for setText(), so filter() and setValue() can set the
  // text without coming back here.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& typed) { filter(typed); });
}

void SingleDigitField::filter(const QString& typed) {
  const auto numbers = numberCharacters(typed.toStdString());
  // With "1" in the box, typing 2 after it gives "12": "1" is kept, no change is reported, and
  // "12" goes to the paste callback. Typing 2 before it gives "21", so "2" is kept and reported.
  const QString kept = numbers.empty() ? QString() : QString::fromStdString(numbers.front());
  if (kept != text()) setText(kept);
  // A dropped letter, or a second digit after the first, leaves the box as it was.
  if (kept != value_) {
    value_ = kept;
    if (changed_) changed_(kept);
  }
  // Comes last because the callback may call setValue() on this very box, and that value has to
  // stand.
  if (numbers.size() >= 2 && paste_) paste_(joined(numbers));
}

void SingleDigitField::setValue(const QString& value) {
  // Updated along with the text; a stale value_ would make filter() misjudge the next edit. The
  // value is not filtered, so the caller must pass one character at most.
  value_ = value;
  setText(value);
}

void SingleDigitField::pasteCommand() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  const QString plain = clipboard->text();
  if (plain.isEmpty()) return;
  // A text without number characters still reaches the callback, as an empty string.
  if (paste_) paste_(joined(numberCharacters(plain.toStdString())));
}

void SingleDigitField::keyPressEvent(QKeyEvent* event) {
  // The line edit's own paste would arrive as one text change, not as the paste command.
  if (event->matches(QKeySequence::Paste)) {
    pasteCommand();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

QMenu* SingleDigitField::makeContextMenu() {
  QMenu* menu = createStandardContextMenu();
  // The line edit's own Paste, found by its text (its menu names no actions).
  const QString pasteText = QLineEdit::tr("&Paste");
  for (QAction* action : menu->actions()) {
    // Matched by prefix, because Qt may append the shortcut to the action's text.
    if (!action->text().startsWith(pasteText)) continue;
    action->setObjectName("edit-paste");
    // Drops the line edit's own paste; otherwise one click would run both.
    action->disconnect();
    connect(action, &QAction::triggered, this, [this] { pasteCommand(); });
  }
  return menu;
}

void SingleDigitField::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu();
  // popup() returns at once and no pointer is kept, so the menu has to delete itself.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void SingleDigitField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (focused_) focused_(true);
  // The outline's colour depends on the focus, so the box is repainted.
  update();
}

void SingleDigitField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (focused_) focused_(false);
  update();
}

void SingleDigitField::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor outline = hasFocus() ? accentColor() : QColor(0x8E, 0x8E, 0x93);
  if (!hasFocus()) outline.setAlphaF(0.3f);
  painter.setPen(QPen(outline, 1));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel inset centres the 1 px pen inside the edge, so the outline is not cut off.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace quillfern
