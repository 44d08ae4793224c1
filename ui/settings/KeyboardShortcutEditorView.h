// The Shortcut tab: one recorder for the global shortcut that brings up the assistant. The
// combination lives in the shell's shortcut registry, which this tab reaches through a
// binding: the registry stores a recorded combination and its handlers follow it at once.
//
// The recorder keeps the first combination typed (the edit would take up to four) and ends
// there. While it records, the registry's grabs are suspended, or the grab on the root window
// would swallow the very combination being typed. A combination the registry refuses (held by
// another program, or without Ctrl, Alt or Super) leaves the old one in force, and the reason
// shows beside the recorder. The clear button records "none".
#pragma once

#include <QKeySequence>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QWidget>
#include <expected>
#include <functional>
#include <optional>

#include "platform/KeyCombination.h"

namespace quillfern {

enum class ShortcutRefusal {
  takenByAnotherProgram,
  noModifier,  // neither Ctrl, Alt nor Super
  unknownKey,  // a key that global shortcuts cannot name
  noDisplay,
  notSaved,
};

// What the recorder needs of the registry, for the one name it edits. Without `record` every
// recording is refused as not saved; without `combination` none shows.
struct ShortcutRecorderBinding {
  // The combination in force: the recorded one, else the default; nullopt: none.
  std::function<std::optional<platform::KeyCombination>()> combination;
  // Records a combination (nullopt: none); on refusal the old one stays in force.
  std::function<std::expected<void, ShortcutRefusal>(
      const std::optional<platform::KeyCombination>&)>
      record;
  // Suspends the registry's grabs (true) while the recorder has the keyboard.
  std::function<void(bool)> setSuspended;
};

// The key combination Qt reports, as global shortcuts name it; nothing for a key they cannot
// name (a modifier alone, a character reached only through Shift).
std::optional<platform::KeyCombination> keyCombinationFromQt(QKeyCombination combination);
QKeySequence keySequenceFor(const std::optional<platform::KeyCombination>& combination);
// A combination as the recorder shows it: "Super", not Qt's "Meta", for the Super key.
QString superKeyText(const QKeySequence& sequence);

class ShortcutRecorder : public QKeySequenceEdit {
 public:
  ShortcutRecorder(ShortcutRecorderBinding binding, QLabel* message, QWidget* parent);

  // Shows the combination in force again.
  void showCurrent();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void onSequence(const QKeySequence& sequence);
  // Records `typed` (nullopt: none), or shows why not.
  void commit(std::optional<QKeyCombination> typed);
  void setRecording(bool recording);

  ShortcutRecorderBinding binding_;
  QLabel* message_;
  bool recording_ = false;
  bool showing_ = false;  // our own setKeySequence, not the user's
};

class KeyboardShortcutEditorView : public QWidget {
 public:
  explicit KeyboardShortcutEditorView(ShortcutRecorderBinding binding, QWidget* parent = nullptr);

  ShortcutRecorder* recorder() const { return recorder_; }
  QLabel* message() const { return message_; }

 private:
  ShortcutRecorder* recorder_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace quillfern
