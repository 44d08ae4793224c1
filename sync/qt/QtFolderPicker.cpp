#include "sync/qt/QtFolderPicker.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QTreeView>
#include <memory>

namespace quillfern {

bool QtFolderPicker::portalInUse() {
  return qEnvironmentVariable("QT_QPA_PLATFORMTHEME").contains("xdgdesktopportal") ||
         QFileInfo::exists(QStringLiteral("/.flatpak-info"));
}

void QtFolderPicker::chooseFolders(const FolderPickerRequest& request, Completion done) {
  auto* dialog = new QFileDialog(parent_, QString::fromStdString(request.message),
                                 QString::fromStdString(request.startFolder.string()));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
  if (request.multiple && !portalInUse()) {
    // Qt's own dialog picks one folder unless its views allow more.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
      if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
  }
  // Called once: on accept with the folders, on any other close with nothing.
  auto completion = std::make_shared<Completion>(std::move(done));
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion](int result) {
    if (!*completion) return;
    auto call = std::exchange(*completion, nullptr);
    if (result != QDialog::Accepted) return call(std::nullopt);
    std::vector<std::filesystem::path> folders;
    for (const QString& file : dialog->selectedFiles()) folders.emplace_back(file.toStdString());
    call(std::move(folders));
  });
  // The application's windows float above others; a chooser beneath one of them would be
  // hidden by it (its keys still reaching it), so it floats too, and on top.
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  dialog_ = dialog;
  dialog->open();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace quillfern
