// The first-run window placed by the window rule (top-left corner at a quarter of the width and
// half the height) on the 1600x900 screen this test program runs on: it is moved up just far
// enough to lie inside the screen, button row included. The pictures show it on that screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScreen>

#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/qt/TextContrastAudit.h"
#include "tests/ui_firstrun/SignInFixture.h"
#include "ui/firstrun/qt/NuxView.h"
#include "ui/theme/Theme.h"
#include "ui/theme/WindowPlacement.h"

namespace quillfern {
namespace {
namespace first_run_placement_test {

class FirstRunPlacement : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1); }

  std::unique_ptr<NuxView> openWelcome() {
    NuxView::Environment e;
    e.settings = settings_;
    e.clock = std::make_shared<ManualClock>(1'700'000'000.0);
    e.trackEvent = [](std::string_view, std::string_view) {};
    e.downloadStatusText = [] { return std::string("Downloading on-device AI Summary: 42%"); };
    e.watchDownloadStatus = [](std::function<void()>) {};
    e.shortcutPage.settings = settings_;
    auto view = std::make_unique<NuxView>(std::move(e));
    view->show();
    // The logo's entrance runs on Qt's animation clock, 0.8 s.
    EXPECT_TRUE(test::spinUntil([&] { return view->logo()->entrance() >= 1.0; }));
    // The button row appears 2 s after the logo's entrance: asked to come now.
    view->buttonTimer()->start(0);
    EXPECT_TRUE(test::spinUntil([&] { return view->button()->isVisible(); }));
    test::spinBriefly();
    return view;
  }

  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
};

TEST_F(FirstRunPlacement, MovesUpToLieInsideTheScreen) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_EQ(screen->availableGeometry(), QRect(0, 0, 1600, 900));
  auto view = openWelcome();
  ASSERT_TRUE(placeOnScreen(*view, 0.25, 0.5));
  test::spinBriefly();
  const QRect frame = view->frameGeometry();
  // The rule's corner would put the window's lower part below the screen's edge.
  ASSERT_GT(450 + frame.height(), 900);
  EXPECT_EQ(frame.x(), 400);
  EXPECT_EQ(frame.bottom(), 899);
  EXPECT_TRUE(screen->availableGeometry().contains(frame));
  const QRect button(view->button()->mapToGlobal(QPoint(0, 0)), view->button()->size());
  EXPECT_TRUE(screen->availableGeometry().contains(button));
  // A window that fits keeps the rule's corner.
  QWidget small;
  small.resize(300, 200);
  small.show();
  test::spinBriefly();
  ASSERT_TRUE(placeOnScreen(small, 0.25, 0.5));
  EXPECT_EQ(small.frameGeometry().topLeft(), QPoint(400, 450));
}

// The screen as the user sees it, one process per style.
class FirstRunPlacementPictures : public FirstRunPlacement {
 protected:
  void shoot(InterfaceStyle style, const char* name) {
    if (!installInterfaceStyleReader([style] { return style; }))
      GTEST_SKIP() << "the style of this process was read already";
    applyApplicationTheme();
    auto view = openWelcome();
    ASSERT_TRUE(placeOnScreen(*view, 0.25, 0.5));
    test::spinBriefly();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QImage picture(screen.size(), QImage::Format_RGB32);
    picture.fill(style == InterfaceStyle::Dark ? QColor(40, 42, 48) : QColor(196, 200, 208));
    const QImage window = view->grab().toImage();
    test::expectReadableText(*view, window, "first run");
    QPainter painter(&picture);
    painter.drawImage(view->geometry().topLeft(), window);
    painter.end();
    const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(folder);
    EXPECT_TRUE(picture.save(folder + QString("/first-run-1600x900-%1.png").arg(name)));
  }
};

TEST_F(FirstRunPlacementPictures, Light) { shoot(InterfaceStyle::Light, "light"); }
TEST_F(FirstRunPlacementPictures, Dark) { shoot(InterfaceStyle::Dark, "dark"); }

}  // namespace first_run_placement_test
}  // namespace
}  // namespace quillfern
