// The Qt folder chooser, offscreen: it opens where asked, allows several folders, and answers
// once with the chosen folders or with nothing when dismissed.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QListView>

#include "sync/qt/QtFolderPicker.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// Opens the folder dialog through the picker, works it from code as a user would, and reads what
// the callback recorded. One application object serves the suite; the platform variables are set
// before it is built because Qt reads them at that point. After each accept or reject the events
// are processed before the answers are counted.
class QtFolderPickerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    // Static because QApplication keeps a reference to argc and uses argv for as long as it lives.
    static int argc = 1;
    static char name[] = "test_sync_qt";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  static QApplication* app_;
  test::TempDir dir;
};

QApplication* QtFolderPickerTest::app_ = nullptr;

TEST_F(QtFolderPickerTest, AnswersOnceWithTheChosenFoldersOrNothing) {
  std::filesystem::create_directories(dir / "Notes");
  QtFolderPicker picker;
  std::vector<std::optional<std::vector<std::filesystem::path>>> answers;
  auto record = [&](std::optional<std::vector<std::filesystem::path>> chosen) {
    answers.push_back(std::move(chosen));
  };

  picker.chooseFolders({"Select a folder", dir.path(), true}, record);
  QFileDialog* dialog = picker.openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Select a folder");
  // Both sides are compared as real paths, since the temporary folder may be reached through a
  // symbolic link.
  EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()),
            std::filesystem::canonical(dir.path()));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  auto* list = dialog->findChild<QListView*>("listView");
  ASSERT_NE(list, nullptr);
  // Extended selection is what lets the user mark several folders; the true in the request asks
  // for it.
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);

  dialog->selectFile(QString::fromStdString((dir / "Notes").string()));
  // accept() is protected in QFileDialog but public in QDialog; being virtual, the call still runs
  // the file dialog's own version.
  static_cast<QDialog*>(dialog)->accept();  // the Choose button
  QCoreApplication::processEvents();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]);
  ASSERT_EQ(answers[0]->size(), 1u);
  EXPECT_EQ(std::filesystem::canonical(answers[0]->front()),
            std::filesystem::canonical(dir / "Notes"));

  picker.chooseFolders({"Select a folder", dir.path(), true}, record);
  ASSERT_NE(picker.openDialog(), nullptr);
  picker.openDialog()->reject();
  QCoreApplication::processEvents();
  // A total of two also shows that the first request was not answered again. Dismissal gives an
  // empty optional, not an empty list.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1]);
}

}  // namespace
}  // namespace quillfern
