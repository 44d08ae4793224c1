// Pictures of the popover and the about window in the build folder's screenshots/, one
// process per style (the style is read once per process; ctest runs each test alone).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include "runtime/BundleInfo.h"
#include "tests/fixtures/qt/TextContrastAudit.h"
#include "tests/ui_menubar/MenubarFixture.h"
#include "ui/menubar/qt/AboutView.h"
#include "ui/menubar/qt/MenubarPopover.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

// Each picture is taken the same way: build the widget from the fixture's environments, show it,
// let Qt process events, grab it, save it and pass widget and image to the text check. The blocks
// in shoot() destroy one widget before the next is built, which also lets the session be replaced
// between the two popovers.
class MenubarScreenshots : public test::MenubarFixture {
 protected:
  // Without the variable the folder is taken relative to the working directory, as
  // "./../screenshots". It is created on demand, since saving an image does not create folders.
  QString path(const QString& name) {
    const char* bin = std::getenv("QUILLFERN_TEST_BIN");
    const QString folder = QString(bin ? bin : ".") + "/../screenshots";
    QDir().mkpath(folder);
    return folder + "/" + name;
  }
  MenubarView::Environment environment() {
    MenubarView::Environment e;
    e.menu = menuEnvironment();
    e.alerts = alertEnvironment();
    e.ticker = {};
    return e;
  }
  void shoot(InterfaceStyle style, const char* name) {
    // The reader has to be installed before anything asks for the style. If it was asked for
    // already the call returns false and the skip leaves shoot() at once, rather than save
    // pictures in the wrong style.
    if (!installInterfaceStyleReader([style] { return style; }))
      GTEST_SKIP() << "the style of this process was read already";
    // Fixed version values, so that the about window's picture does not change with each build;
    // they are reset at the end.
    setBundleInfo({{"CFBundleShortVersionString", "0.1.0"}, {"CFBundleVersion", "160"}});
    {
      AboutView::Environment e = AboutView::standardEnvironment(nullptr, settings_);
      // Keeps the picture independent of whether the test's window really has the focus.
      e.isActive = [] { return true; };
      AboutView active(std::move(e));
      active.show();
      // Layout and painting happen in the event loop, so pending events run before the grab.
      QApplication::processEvents();
      const QImage picture = active.grab().toImage();
      EXPECT_TRUE(picture.save(path(QString("about-%1.png").arg(name))));
      test::expectReadableText(active, picture, "about");
    }
    {
      session(false);
      MenubarPopover popover(environment());
      popover.openAt({0, 0});
      QApplication::processEvents();
      const QImage picture = popover.grab().toImage();
      EXPECT_TRUE(picture.save(path(QString("popover-signed-out-%1.png").arg(name))));
      test::expectReadableText(popover, picture, "popover signed out");
    }
    {
      // Destroys the signed-out manager; the popover that used it went with the block above.
      session(true);
      // One alert of each urgency that has a place on the line. They are added before the popover
      // is built, so its opening finds all three.
      alerts_->addAlert(test::makeAlert("ACCOUNT", AlertType::permissionError,
                                        AlertUrgency::high, "Sign in to Google again"));
      alerts_->addAlert(test::makeAlert("Local", AlertType::readFailure, AlertUrgency::medium,
                                        "2 files could not be read"));
      alerts_->addAlert(test::makeAlert("Teams", AlertType::networkError, AlertUrgency::low,
                                        "Teams is unreachable; retrying"));
      MenubarPopover popover(environment());
      popover.openAt({0, 0});
      ASSERT_EQ(popover.view().alertModel().activeAlerts().size(), 3u);
      // The pointer over the Assistant row.
      const auto at = popover.view().rows()[0]->mapTo(&popover, QPoint(60, 10));
      QTest::mouseMove(&popover, at);
      QApplication::processEvents();
      const QImage picture = popover.grab().toImage();
      EXPECT_TRUE(picture.save(path(QString("popover-signed-in-alerts-%1.png").arg(name))));
      test::expectReadableText(popover, picture, "popover with alerts");
    }
    setBundleInfo({});
  }
};

// Run in one process with the other style, the second test to start would be skipped.
TEST_F(MenubarScreenshots, Light) { shoot(InterfaceStyle::Light, "light"); }
TEST_F(MenubarScreenshots, Dark) { shoot(InterfaceStyle::Dark, "dark"); }

}  // namespace
}  // namespace quillfern
