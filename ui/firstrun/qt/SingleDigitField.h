// One box of the five-box PIN entry: it keeps at most one number character. What is typed
// into it is filtered at once: other characters are dropped, and when two or more number
// characters arrive together (a second digit typed, a middle-click paste) the box keeps the
// first and hands them all to `onPaste`, which may fill every box. The paste command (Ctrl+V,
// the context menu's Paste) reads the clipboard itself and hands its number characters,
// however few, to `onPaste` without touching the box.
//
// The outline is drawn in the accent colour while the box has the keyboard, in faint grey
// otherwise.
#pragma once

#include <QLineEdit>
#include <QMenu>
#include <functional>
#include <string>

namespace quillfern {

class SingleDigitField : public QLineEdit {
 public:
  using Paste = std::function<void(const std::string& numbers)>;
  static constexpr int kSide = 45;

  SingleDigitField(int index, QWidget* parent = nullptr);

  int index() const { return index_; }
  // The number characters arrived together, or the paste command's.
  void onPaste(Paste paste) { paste_ = std::move(paste); }
  // After each filtered change of the box's text by the user.
  void onValueChanged(std::function<void(const QString&)> changed) {
    changed_ = std::move(changed);
  }
  // The box took the keyboard (true) or lost it (false).
  void onFocusChanged(std::function<void(bool)> focused) { focused_ = std::move(focused); }

  // The box's value set by the page (no change is reported).
  void setValue(const QString& value);
  const QString& value() const { return value_; }

  // The paste command on the clipboard's plain text.
  void pasteCommand();
  // The context menu the box shows, its Paste running the paste command (the caller owns it).
  QMenu* makeContextMenu();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void filter(const QString& typed);

  int index_;
  QString value_;  // the text as last reported
  Paste paste_;
  std::function<void(const QString&)> changed_;
  std::function<void(bool)> focused_;
};

}  // namespace quillfern
