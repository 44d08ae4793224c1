// The account window in the theme the application sets at start-up, one process per style:
// whichever window opens first it is drawn in the session's style, and its unticked boxes stand
// out in both. Pictures go to the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>

#include "tests/fixtures/ContrastRatio.h"
#include "tests/fixtures/qt/TextContrastAudit.h"
#include "tests/ui_account/AccountWindowFixture.h"
#include "ui/account/qt/AccountViewStyle.h"
#include "ui/account/qt/AccountManagerView.h"
#include "ui/account/qt/ManageServiceView.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {
namespace account_window_theme_test {

class AccountWindowTheme : public test::AccountWindowFixture {
 protected:
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      drainMainQueue();
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  void shoot(InterfaceStyle style, const char* name) {
    if (!installInterfaceStyleReader([style] { return style; }))
      GTEST_SKIP() << "the style of this process was read already";
    applyApplicationTheme();
    link(1, "me@example.com", {0, 1});
    link(0, "This computer", {}, 0, {"/home/ana/Notes"});
    AccountManagerView view(environment());
    view.resize(AccountManagerView::kMinimumWidth, AccountManagerView::kMinimumHeight);
    view.show();
    settle();
    EXPECT_EQ(view.palette().color(QPalette::Window), themePalette().color(QPalette::Window));
    view.list()->setCurrentRow(0);
    settle();
    ASSERT_NE(view.managePane(), nullptr);
    const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(folder);
    const QImage picture = view.grab().toImage();
    EXPECT_TRUE(picture.save(folder + QString("/account-theme-%1.png").arg(name)));

    // Texts on the window, as the contrast table wants them: the red delete line included.
    const QColor window = view.palette().color(QPalette::Window);
    const struct {
      const char* name;
      QColor color;
    } kTexts[] = {
        {"Delete linked account", view.managePane()->deleteButton()->palette().color(
                                      QPalette::ButtonText)},
        {"red status", statusQColor(StatusColor::red, view.palette())},
        {"orange status", statusQColor(StatusColor::orange, view.palette())},
        {"label status", statusQColor(StatusColor::label, view.palette())},
    };
    for (const auto& t : kTexts) {
      SCOPED_TRACE(t.name);
      EXPECT_GE(test::contrastRatio(t.color, window), 4.5);
    }
    // A selected row keeps its icon, a logo or a symbol: it stands out from the selection.
    QListWidget* list = view.list();
    for (int r = 0; r < list->count(); ++r) {
      SCOPED_TRACE(list->item(r)->text().toStdString());
      list->setCurrentRow(r);
      settle();
      const QImage selected = view.grab().toImage();
      const QString file = folder + QString("/account-theme-%1-row%2.png").arg(name).arg(r);
      selected.save(file);
      // Every text, the selected row's included.
      test::expectReadableText(view, selected, file.toStdString());
      const QRect row = list->visualItemRect(list->item(r));
      const QRect icon(list->viewport()->mapTo(&view, row.topLeft()) + QPoint(2, 2),
                       QSize(list->iconSize().width() + 4, row.height() - 4));
      // The selection as drawn: at the row's far end, past its text.
      const QPoint end = list->viewport()->mapTo(&view, QPoint(row.right() - 3, row.center().y()));
      EXPECT_GE(test::inkContrast(selected, icon, selected.pixelColor(end)), 3.0);
    }
  }
};

TEST_F(AccountWindowTheme, Light) { shoot(InterfaceStyle::Light, "light"); }
TEST_F(AccountWindowTheme, Dark) { shoot(InterfaceStyle::Dark, "dark"); }

}  // namespace account_window_theme_test
}  // namespace
}  // namespace quillfern
