// The account window in the theme the application sets at start-up, one process per style:
// whichever window opens first it is drawn in the session's style, and its unticked boxes stand
// out in both. Pictures go to the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include "tests/ui_account/AccountWindowFixture.h"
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
    EXPECT_TRUE(view.grab().save(folder + QString("/account-theme-%1.png").arg(name)));
  }
};

TEST_F(AccountWindowTheme, Light) { shoot(InterfaceStyle::Light, "light"); }
TEST_F(AccountWindowTheme, Dark) { shoot(InterfaceStyle::Dark, "dark"); }

}  // namespace account_window_theme_test
}  // namespace
}  // namespace quillfern
