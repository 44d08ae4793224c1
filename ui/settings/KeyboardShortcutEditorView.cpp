#include "ui/settings/KeyboardShortcutEditorView.h"

#include <QFocusEvent>
#include <QFormLayout>
#include <utility>

#include "ui/settings/Localized.h"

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
  connect(this, &QKeySequenceEdit::keySequenceChanged, this,
          [this](const QKeySequence& sequence) { onSequence(sequence); });
  showCurrent();
}

void ShortcutRecorder::showCurrent() {
  showing_ = true;
  setKeySequence(keySequenceFor(binding_.combination()));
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

void ShortcutRecorder::onSequence(const QKeySequence& sequence) {
  if (showing_) return;
  std::optional<platform::KeyCombination> wanted;
  QString typed;
  if (!sequence.isEmpty()) {
    typed = QKeySequence(sequence[0]).toString(QKeySequence::NativeText);
    wanted = keyCombinationFromQt(sequence[0]);
  }
  // Grabs come back before the registry swaps the old combination for the new one.
  setRecording(false);
  std::expected<void, ShortcutRefusal> recorded =
      sequence.isEmpty() || wanted ? binding_.record(wanted)
                                   : std::unexpected(ShortcutRefusal::unknownKey);
  message_->setText(recorded ? QString() : refusalText(recorded.error(), typed));
  message_->setVisible(!recorded);
  showCurrent();
  // One combination only: the edit stops listening here.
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
  recorder_->setMinimumWidth(220);
  form->addRow(localized("Edit shortcut:"), recorder_);
  form->addRow(QString(), message_);
}

}  // namespace quillfern
