// The account window's widgets on the offscreen platform: the picker with its separators, the
// host window's activation and other windows closing, the confirmation question, and
// screenshots of the panes in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>

#include "sync/qt/QtFolderPicker.h"
#include "tests/ui_account/AccountWindowFixture.h"
#include "ui/account/qt/AccountManagerView.h"
#include "ui/account/qt/AddNewServiceView.h"
#include "ui/account/qt/ManageServiceView.h"

namespace quillfern {
namespace {

using Lines = std::vector<std::string>;

// The path starts at the test program's own directory, so the pictures land in the same place
// whatever the working directory is. mkpath makes missing parents and accepts a folder that
// exists; its result is not checked, so a failure shows up later, when shoot() cannot save.
QString screenshotFolder() {
  const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots";
  QDir().mkpath(folder);
  return folder;
}

// No event loop runs in these tests: a post or a deferred deletion takes effect when settle() is
// called, so an action is followed by settle() before its outcome is checked. Pane pointers have
// to be fetched again after a reload, because a reload replaces the add pane.
class AccountWindowWidgetTest : public test::AccountWindowFixture {
 protected:
  // The account window on screen, with its first reload done.
  std::unique_ptr<AccountManagerView> openWindow() {
    // The environment holds raw pointers to the fixture's registry, hub and settings, so the view
    // must be gone before the fixture is. The tests keep it in a local variable for that.
    auto view = std::make_unique<AccountManagerView>(environment());
    view->resize(AccountManagerView::kMinimumWidth, AccountManagerView::kMinimumHeight);
    view->show();
    settle();
    return view;
  }
  static void settle() {
    // Several rounds are needed because work in one queue can post into the other: a main-queue
    // task may cause a Qt event whose handler queues another task. A chain longer than three
    // rounds would still be unfinished on return.
    for (int i = 0; i < 3; ++i) {
      drainMainQueue();
      QApplication::processEvents();
      // Without a running event loop, replaced panes would never go.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  static void activate(QWidget& window) {
    // No user gives these windows the focus, so it is set by hand; settle() then lets the
    // activation events reach the view.
    QApplication::setActiveWindow(&window);
    settle();
  }
  static void shoot(QWidget& widget, const char* name) {
    settle();
    const QString file = screenshotFolder() + "/account-" + name + ".png";
    // grab() draws the widget into a pixmap. save() returns false when the file cannot be written,
    // which fails the test with the path: the name "add-google" gives account-add-google.png.
    EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
  }
  static QStringList rowTitles(const AccountManagerView& view) {
    QStringList titles;
    for (int i = 0; i < view.list()->count(); ++i) titles << view.list()->item(i)->text();
    return titles;
  }
};

TEST_F(AccountWindowWidgetTest, TheWindowListsAccountsAndShowsThePaneOfTheSelection) {
  const auto account = link(1, "me@example.com", {0, 1});
  auto view = openWindow();
  EXPECT_EQ(view->windowTitle(), "Add accounts");
  EXPECT_EQ(view->list()->width(), 200);
  EXPECT_LE(view->findChild<QSplitter*>()->sizes().at(0), 200);
  EXPECT_EQ(view->minimumSize(), QSize(850, 450));
  EXPECT_EQ(rowTitles(*view), (QStringList{"me@example.com", "Add new"}));
  // Row 1 is "Add new", so the window opens on the add pane although an account is linked.
  EXPECT_EQ(view->list()->currentRow(), 1);
  ASSERT_NE(view->addPane(), nullptr);

  // A click on the account's row, as the user picks it.
  const QRect row = view->list()->visualItemRect(view->list()->item(0));
  // The click goes to the viewport, because visualItemRect() answers in viewport coordinates and
  // the viewport is what receives an item view's mouse events.
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, row.center());
  settle();
  EXPECT_EQ(view->model().selectedService(), account.id);
  EXPECT_EQ(view->list()->currentRow(), 0);
  ASSERT_NE(view->managePane(), nullptr);
  EXPECT_EQ(view->managePane()->accountId(), account.id);
  // The account stores sources 0 and 1, so box 1 is ticked, while box 3 is offered but unticked.
  // sourceBox() can return null, hence the check before it is used.
  ASSERT_NE(view->managePane()->sourceBox(1), nullptr);
  EXPECT_TRUE(view->managePane()->sourceBox(1)->isChecked());
  EXPECT_FALSE(view->managePane()->sourceBox(3)->isChecked());
}

TEST_F(AccountWindowWidgetTest, ThePickerMapsItsEntriesByCodeBetweenSeparators) {
  auto view = openWindow();
  auto* pane = view->addPane();
  ASSERT_NE(pane, nullptr);
  QComboBox* picker = pane->picker();
  // Separators take indexes of their own, so an entry's index is not its service code. The tests
  // therefore look entries up by text with findText().
  EXPECT_EQ(picker->count(), 14) << "seven entries, each followed by a separator";
  EXPECT_EQ(picker->currentText(), "Google");
  EXPECT_EQ(pane->addButton()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(pane->sourceBox(0)->isChecked());
  EXPECT_EQ(pane->sourceBox(2)->text(), "Documents");

  pane->sourceBox(1)->click();  // untick Drive
  EXPECT_FALSE(pane->model().selectedServiceSources().contains(1));
  // Leaving Google and coming back ticks Drive again. The box is fetched anew after each change,
  // since number 1 belongs to a different source there: "Drive" for Google, "Drive / Sharepoint"
  // for Microsoft, and no box at all for Dropbox.
  picker->setCurrentIndex(picker->findText("Microsoft"));
  EXPECT_EQ(pane->model().newServiceCode(), 4);
  EXPECT_EQ(pane->sourceBox(1)->text(), "Drive / Sharepoint");
  picker->setCurrentIndex(picker->findText("Google"));
  EXPECT_TRUE(pane->sourceBox(1)->isChecked());

  picker->setCurrentIndex(picker->findText("Dropbox"));
  EXPECT_EQ(pane->model().newServiceCode(), 2);
  EXPECT_EQ(pane->sourceBox(0), nullptr);
  // The notes are found even while hidden, so visibility is what tells them apart; a label missing
  // from the pane would be a null pointer here.
  EXPECT_FALSE(pane->findChild<QLabel*>("readOnlyNotice")->isVisible());
  EXPECT_TRUE(pane->findChild<QLabel*>("crawlAgeNote")->isVisible());
}

TEST_F(AccountWindowWidgetTest, AReloadGivesAFreshAddPane) {
  auto view = openWindow();
  view->addPane()->sourceBox(1)->click();
  // The event names no account, and still the list reloads and the add pane is rebuilt. The old
  // pane's unticked box goes with it.
  postEvent<events::AlertCreated>(hub, "");
  settle();
  ASSERT_NE(view->addPane(), nullptr);
  EXPECT_TRUE(view->addPane()->sourceBox(1)->isChecked()) << "the ticks are lost";
}

TEST_F(AccountWindowWidgetTest, ActivityComesFromTheHostWindowAndOtherWindowsClosing) {
  const auto account = link(1, "me@example.com", {0});
  QWidget host;  // the first-run window hosts the view in the same way
  // The host owns the view as its Qt parent and deletes it, so the plain new needs no matching
  // delete.
  auto* view = new AccountManagerView(environment(), &host);
  host.resize(900, 500);
  host.show();
  settle();
  activate(host);
  ASSERT_TRUE(view->model().isWindowStateActive());

  QWidget about;
  about.show();
  activate(about);
  EXPECT_FALSE(view->model().isWindowStateActive());
  activate(host);
  EXPECT_TRUE(view->model().isWindowStateActive());

  // Closing the about window, even while this one stays in front, marks this one inactive.
  about.close();
  settle();
  EXPECT_FALSE(view->model().isWindowStateActive());
  // The status changes while the view counts as inactive, so the alert does not reload it: the row
  // keeps the normal text colour although the registry already says 1.
  registry.setServiceStatus(account.id, 1);
  postEvent<events::AlertCreated>(hub, account.idText());
  settle();
  EXPECT_EQ(view->list()->item(0)->foreground().color(),
            view->palette().color(QPalette::WindowText));
  const auto before = view->model().reloadCount();
  // The host stayed in front when the about window closed, so activating it directly would change
  // nothing for Qt. Passing through another window makes its activation a real change, which
  // brings exactly one reload.
  QWidget other;
  other.show();
  activate(other);
  activate(host);
  EXPECT_EQ(view->model().reloadCount(), before + 1);
  EXPECT_NE(view->list()->item(0)->foreground().color(),
            view->palette().color(QPalette::WindowText))
      << "red after the reload";
}

TEST_F(AccountWindowWidgetTest, OnlyConfirmDeletes) {
  // Status 1 is chosen on purpose: deleting such an account also posts clear_alerts, which the
  // last check expects.
  const auto account = link(1, "me@example.com", {0}, 1);
  auto view = openWindow();
  view->list()->setCurrentRow(0);
  settle();
  auto* pane = view->managePane();
  ASSERT_NE(pane, nullptr);

  // The click returns while the question is still open, so the test can reach it through
  // confirmation() and answer it.
  pane->deleteButton()->click();
  settle();
  ASSERT_NE(pane->confirmation(), nullptr);
  QTest::keyClick(pane->confirmation(), Qt::Key_Escape);
  settle();
  // The pointer and the model's flag are both reset, which lets the next click on the delete
  // button open a new question.
  EXPECT_EQ(pane->confirmation(), nullptr);
  EXPECT_FALSE(pane->model().showAccountDeletionAlert());

  pane->deleteButton()->click();
  settle();
  ASSERT_NE(pane->confirmation(), nullptr);
  // Closing the question's window has to count as a refusal, just like Escape: no event is posted
  // and the account stays stored.
  pane->confirmation()->close();
  settle();
  EXPECT_TRUE(events->take().empty());
  EXPECT_TRUE(registry.findService(account.id));

  pane->deleteButton()->click();
  settle();
  auto* confirm = pane->confirmation()->findChild<QAbstractButton*>("confirmButton");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), "Confirm");
  confirm->click();
  settle();
  // The deletion is posted before the alerts are cleared. From here on the manage pane is not used
  // again, since the window has replaced it with the add pane.
  EXPECT_EQ(events->take(), (Lines{"service_deletion:" + account.idText(),
                                   "clear_alerts:permissionError:" + account.idText()}));
  EXPECT_FALSE(registry.findService(account.id));
  EXPECT_EQ(rowTitles(*view), QStringList{"Add new"});
  EXPECT_NE(view->addPane(), nullptr);
}

TEST_F(AccountWindowWidgetTest, Screenshots) {
  std::filesystem::create_directories(dir / "Notes");
  // The link order fixes the rows used below: row 0 has status 0, row 1 status 1 and row 2 status
  // 2.
  const auto google1 = link(1, "me@example.com", {0, 1});
  const auto broken = link(4, "work@example.com", {0}, 1);
  link(2, "files@example.com", {}, 2);
  auto view = openWindow();
  auto* add = view->addPane();
  shoot(*view, "add-google");

  add->picker()->setCurrentIndex(add->picker()->findText("This computer"));
  shoot(*view, "add-this-computer");
  EXPECT_TRUE(add->findChild<QLabel*>("folderNotice")->isVisible());

  add->picker()->setCurrentIndex(add->picker()->findText("Google"));
  add->addButton()->click();
  // The recording provider leaves the sign-in open until this failure ends it. A failure does not
  // reload the window, so the add pane fetched earlier is still the one shown.
  finishGoogle(QuillfernAuthRequestResponse::failure("Account linking aborted by user"));
  EXPECT_TRUE(add->findChild<QLabel*>("errorLine")->isVisible());
  // The error takes the place of the crawl-age note; the two are not shown together.
  EXPECT_FALSE(add->findChild<QLabel*>("crawlAgeNote")->isVisible());
  shoot(*view, "add-error");

  view->list()->setCurrentRow(0);
  settle();
  // Source 3 is not among the stored 0 and 1, so ticking it makes the ticks differ from the
  // record, and the save button appears.
  view->managePane()->sourceBox(3)->click();
  EXPECT_TRUE(view->managePane()->saveButton()->isVisible());
  shoot(*view, "manage-active");

  view->list()->setCurrentRow(1);
  settle();
  auto* manage = view->managePane();
  ASSERT_EQ(manage->accountId(), broken.id);
  EXPECT_EQ(manage->statusButton()->text(), "Reauthenticate");
  // With a status above zero the box still exists but is hidden behind the status text.
  EXPECT_EQ(manage->sourceBox(0)->isVisible(), false);
  shoot(*view, "manage-status-1");

  manage->deleteButton()->click();
  settle();
  ASSERT_NE(manage->confirmation(), nullptr);
  // The question is a window of its own, so a picture of the account window would not contain it.
  shoot(*manage->confirmation(), "confirmation");
  manage->confirmation()->close();
  settle();
  (void)google1;
}

TEST_F(AccountWindowWidgetTest, FoldersChosenInTheDesktopChooserBecomeTheLocalAccount) {
  std::filesystem::create_directories(dir / "Notes");
  auto qtPicker = std::make_shared<QtFolderPicker>();
  // This replaces the fixture's account hub, and must happen before openWindow(), which copies the
  // hub pointer into the view's environment.
  auth = AuthHandler::create(store, llm, hubEnvironment(), localOptions(qtPicker));
  auto view = openWindow();
  auto* add = view->addPane();
  add->picker()->setCurrentIndex(add->picker()->findText("This computer"));
  add->addButton()->click();
  settle();

  QFileDialog* dialog = qtPicker->openDialog();
  ASSERT_NE(dialog, nullptr);
  // Qt's own dialog is needed here: a platform chooser could not be driven through the widget
  // calls below.
  ASSERT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  // Inside the folder with nothing selected, the chooser answers that folder.
  dialog->setDirectory(QString::fromStdString((dir / "Notes").string()));
  // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
  // dialog's own version still runs.
  static_cast<QDialog*>(dialog)->accept();  // the Choose button
  settle();

  EXPECT_EQ(rowTitles(*view), (QStringList{"Local", "Add new"}));
  EXPECT_EQ(view->list()->currentRow(), 1) << "a fresh Add new is selected";
  const auto local = registry.localService();
  ASSERT_TRUE(local);
  // The stored path is the canonical one, with symbolic links resolved. Comparing with the plain
  // path would fail where the temporary folder lies behind a link.
  EXPECT_EQ(local->userConfiguredSources,
            std::vector<std::string>{std::filesystem::canonical(dir / "Notes").string()});
}

}  // namespace
}  // namespace quillfern
