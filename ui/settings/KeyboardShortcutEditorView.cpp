#include "ui/settings/KeyboardShortcutEditorView.h"

#include <QFocusEvent>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <utility>

#include "ui/theme/Localized.h"

namespace quillfern {
namespace {

QString refusalText(ShortcutRefusal refusal, const QString& shortcut) {
  switch (refusal) {
    case ShortcutRefusal::takenByAnotherProgram:
      return localized("%1 is taken by another program. Choose another shortcut.").arg(shortcut);
    case ShortcutRefusal::noModifier:
      return localized(
                 "%1 has no Ctrl, Alt or Super key: it would take that key from every "
                 "program. Choose another shortcut.")
          .arg(shortcut);
    case ShortcutRefusal::unknownKey:
      return localized("%1 cannot be used as a global shortcut. Choose another shortcut.")
          .arg(shortcut);
    case ShortcutRefusal::noDisplay:
      return localized("Global shortcuts do not work on this display.");
    case ShortcutRefusal::notSaved:
      return localized("The shortcut could not be saved.");
  }
  return {};
}

}  // namespace

QString superKeyText(const QKeySequence& sequence) {
  // Qt names the Super key "Meta"; the keyboard and every help text say "Super". Only the
  // modifiers are renamed (a key is never called Meta).
  QStringList parts = sequence.toString(QKeySequence::NativeText).split('+');
  for (qsizetype i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == "Meta") parts[i] = "Super";
  return parts.join('+');
}

std::optional<platform::KeyCombination> keyCombinationFromQt(QKeyCombination combination) {
  const Qt::Key key = combination.key();
  switch (key) {
    case Qt::Key_unknown:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return std::nullopt;
    default:
      break;
  }
  // Qt's portable key names are the ones global shortcuts use ("K", "F5", "PgUp", ",").
  const std::string name = QKeySequence(key).toString(QKeySequence::PortableText).toStdString();
  if (!platform::isKnownKeyName(name)) return std::nullopt;
  const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
  std::uint8_t bits = 0;
  if (modifiers & Qt::MetaModifier) bits |= platform::kModifierMeta;
  if (modifiers & Qt::ControlModifier) bits |= platform::kModifierCtrl;
  if (modifiers & Qt::AltModifier) bits |= platform::kModifierAlt;
  if (modifiers & Qt::ShiftModifier) bits |= platform::kModifierShift;
  return platform::KeyCombination{bits, name};
}

QKeySequence keySequenceFor(const std::optional<platform::KeyCombination>& combination) {
  if (!combination) return {};
  return QKeySequence::fromString(QString::fromStdString(combination->text()),
                                  QKeySequence::PortableText);
}

ShortcutRecorder::ShortcutRecorder(ShortcutRecorderBinding binding, QLabel* message,
                                   QWidget* parent)
    : QKeySequenceEdit(parent), binding_(std::move(binding)), message_(message) {
  setClearButtonEnabled(true);
  // Recording starts on the user's click only: focus handed over by switching tabs would
  // suspend the global shortcut for as long as the tab is shown.
  setFocusPolicy(Qt::ClickFocus);
  connect(this, &QKeySequenceEdit::keySequenceChanged, this,
          [this](const QKeySequence& sequence) { onSequence(sequence); });
  showCurrent();
}

void ShortcutRecorder::showCurrent() {
  showing_ = true;
  setKeySequence(keySequenceFor(binding_.combination ? binding_.combination() : std::nullopt));
  // The edit writes Qt's own names into its field.
  if (auto* field = findChild<QLineEdit*>()) field->setText(superKeyText(keySequence()));
  showing_ = false;
}

void ShortcutRecorder::setRecording(bool recording) {
  if (recording == recording_) return;
  recording_ = recording;
  if (binding_.setSuspended) binding_.setSuspended(recording);
}

void ShortcutRecorder::focusInEvent(QFocusEvent* event) {
  setRecording(true);
  QKeySequenceEdit::focusInEvent(event);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event) {
  QKeySequenceEdit::focusOutEvent(event);
  setRecording(false);
  // Whatever was typed but not taken gives way to the combination in force.
  showCurrent();
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
  // The edit's own recording would append up to four combinations, and it clears itself on the
  // first key (a change that reads like the clear button): the first full combination is
  // taken here instead, and the edit's state is only ever set through showCurrent.
  event->accept();
  if (!recording_) return;  // after the one combination, until the user clicks in again
  const int key = event->key();
  if (key == Qt::Key_unknown || key == Qt::Key_Shift || key == Qt::Key_Control ||
      key == Qt::Key_Alt || key == Qt::Key_AltGr || key == Qt::Key_Meta || key == Qt::Key_Super_L ||
      key == Qt::Key_Super_R) {
    return;  // modifiers alone: the combination is not complete yet
  }
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
    clearFocus();  // given up: the combination in force stays
    return;
  }
  commit(QKeyCombination(modifiers, static_cast<Qt::Key>(key)));
}

void ShortcutRecorder::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void ShortcutRecorder::onSequence(const QKeySequence& sequence) {
  // Only the clear button empties the edit without us (Qt reports that twice; none recorded
  // already is nothing to record).
  if (showing_ || !sequence.isEmpty()) return;
  if (binding_.combination && !binding_.combination()) return;
  commit(std::nullopt);
}

void ShortcutRecorder::commit(std::optional<QKeyCombination> typed) {
  std::optional<platform::KeyCombination> wanted;
  if (typed) wanted = keyCombinationFromQt(*typed);
  // Grabs come back before the registry swaps the old combination for the new one.
  setRecording(false);
  std::expected<void, ShortcutRefusal> recorded;
  if (typed && !wanted) {
    recorded = std::unexpected(ShortcutRefusal::unknownKey);
  } else if (!binding_.record) {
    recorded = std::unexpected(ShortcutRefusal::notSaved);
  } else {
    recorded = binding_.record(wanted);
  }
  const QString text = typed ? superKeyText(QKeySequence(*typed)) : QString();
  message_->setText(recorded ? QString() : refusalText(recorded.error(), text));
  message_->setVisible(!recorded);
  showCurrent();
  // One combination only: recording ends here.
  clearFocus();
}

KeyboardShortcutEditorView::KeyboardShortcutEditorView(ShortcutRecorderBinding binding,
                                                       QWidget* parent)
    : QWidget(parent) {
  auto* form = new QFormLayout(this);
  form->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);
  message_ = new QLabel(this);
  message_->setWordWrap(true);
  message_->setStyleSheet("QLabel { color: #C0392B; }");
  message_->setVisible(false);
  recorder_ = new ShortcutRecorder(std::move(binding), message_, this);
  recorder_->setFixedWidth(240);
  message_->setMaximumWidth(400);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  form->addRow(localized("Edit shortcut:"), recorder_);
  form->addRow(QString(), message_);
}

}  // namespace quillfern
