// The folder chooser on the desktop: a folder dialog that opens at the given folder, shows
// folders only and lets the user pick several at once (Shift or Ctrl in Qt's own dialog). Where
// Qt hands dialogs to the desktop portal (a sandbox, or the portal platform theme), the
// portal's chooser is used instead, which picks one folder at a time.
#pragma once

#include <QPointer>

#include "sync/FolderPicker.h"

class QFileDialog;
class QWidget;

namespace quillfern {

class QtFolderPicker : public FolderPicker {
 public:
  explicit QtFolderPicker(QWidget* parent = nullptr) : parent_(parent) {}

  // Opens the dialog without blocking; `done` runs when it closes. Qt's main thread only.
  void chooseFolders(const FolderPickerRequest& request, Completion done) override;

  // The dialog now open, if any (tests drive it).
  QFileDialog* openDialog() const { return dialog_.data(); }

  // Whether Qt will hand the dialog to the desktop portal.
  static bool portalInUse();

 private:
  QPointer<QWidget> parent_;
  QPointer<QFileDialog> dialog_;
};

}  // namespace quillfern
