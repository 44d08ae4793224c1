// The popover's widgets on the offscreen platform, driven by pointer and clicks as a person
// would, and the popover window's toggle and placement.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include "runtime/Clock.h"
#include "tests/ui_menubar/MenubarFixture.h"
#include "ui/menubar/qt/MenubarPopover.h"
#include "ui/menubar/qt/MenubarView.h"
#include "ui/theme/QtTheme.h"

namespace quillfern {
namespace {

using Log = std::vector<std::string>;

// The tests hold both things that would otherwise move by themselves: the line's ticker, whose
// callback is kept in tick_ and fired by hand, and the clock, which stands still until advance().
// Pointer moves go to the popover window, clicks straight to a row or the line, and the results
// are read from the widgets, the models behind them and the fixture's log.
class MenubarViewTest : public test::MenubarFixture {
 protected:
  MenubarView::Environment environment() {
    MenubarView::Environment e;
    e.menu = menuEnvironment();
    e.alerts = alertEnvironment();
    // Starts no timer. The callback arrives when the view sets up its ticker, so tick_ is empty
    // until a popover has been built.
    e.ticker = [this](QObject*, std::function<void()> tick) { tick_ = std::move(tick); };
    return e;
  }
  QStringList labels(QWidget* row) const {
    QStringList out;
    // A label inside a hidden parent does not count as visible, so this gives texts only while the
    // popover is shown.
    for (auto* label : row->findChildren<QLabel*>())
      if (label->isVisible()) out << label->text();
    return out;
  }
  void moveTo(QWidget& window, QPoint at) {
    QTest::mouseMove(&window, at);
    QApplication::processEvents();
  }

  std::function<void()> tick_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000.0);
  // Declared after clock_, which it is built from, and therefore released before it.
  ScopedClock pinned_{clock_};
};

TEST_F(MenubarViewTest, ShowingBuildsTheRowsAndTheLastRowCrossedStaysLit) {
  MenubarPopover popover(environment());
  ASSERT_TRUE(popover.openAt({100, 100}));
  // Pointer events need a window that is really up, so the moves below wait for it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
  MenubarView& view = popover.view();
  ASSERT_EQ(view.model().menuItems().size(), 6u);
  EXPECT_EQ(view.size(), QSize(200, 230));
  EXPECT_EQ(labels(view.rows()[0]), (QStringList{"Assistant", "Super+Shift+K"}));
  EXPECT_EQ(labels(view.rows()[2]), (QStringList{"Login"}));
  EXPECT_EQ(view.model().menubarOpenedCounter(), 1);

  // From row 2 down to row 3 and out of the popover.
  auto centreOf = [&](int i) {
    return view.rows()[i]->mapTo(&popover, view.rows()[i]->rect().center());
  };
  moveTo(popover, centreOf(1));
  EXPECT_EQ(view.model().hoverItem(), view.model().menuItems()[1].id);
  moveTo(popover, centreOf(2));
  // The popover is 230 high, so y = 229 is its last line and y = 260 is outside. Neither position
  // clears the highlight, which stays on the row with index 2.
  moveTo(popover, QPoint(100, 229));
  moveTo(popover, QPoint(100, 260));
  EXPECT_EQ(view.model().hoverItem(), view.model().menuItems()[2].id);

  popover.dismiss();
  EXPECT_EQ(view.model().menubarClosedCounter(), 1);
}

TEST_F(MenubarViewTest, NoShortcutRecordedShowsNoShortcutText) {
  shortcut_ = "";
  MenubarPopover popover(environment());
  popover.openAt({0, 0});
  EXPECT_EQ(labels(popover.view().rows()[0]), (QStringList{"Assistant"}));
}

TEST_F(MenubarViewTest, ClicksOnRowsAndOnTheLineGoThroughTheRouting) {
  auto a = test::makeAlert("ACCOUNT", AlertType::permissionError, AlertUrgency::high,
                           "Sign in to Google again");
  alerts_->addAlert(a);
  MenubarPopover popover(environment());
  popover.openAt({0, 0});
  MenubarView& view = popover.view();
  EXPECT_EQ(view.alertView()->line()->text(), "Sign in to Google again");
  log_.clear();
  // The popover connects the line to the menu's routing: the log shows the full sequence of a
  // routed click and no "line " entry from the fixture's own handler.
  QTest::mouseClick(view.alertView(), Qt::LeftButton);
  EXPECT_EQ(log_, (Log{"track menubarClick account-manager-window", "page account-manager-window",
                       "activate", "open account-manager-window"}));
  EXPECT_EQ(menuClicked_->payload(), "account-manager-window");

  log_.clear();
  // The line and the rows share one remembered window, so the row's click dismisses what the
  // line's click opened.
  QTest::mouseClick(view.rows()[4], Qt::LeftButton);
  EXPECT_EQ(log_, (Log{"track menubarClick about-window", "dismiss account-manager-window",
                       "page about-window", "activate", "open about-window"}));
}

TEST_F(MenubarViewTest, TheLineMovesOnWithItsTick) {
  alerts_->addAlert(test::makeAlert("A", AlertType::networkError, AlertUrgency::medium, "first"));
  alerts_->addAlert(test::makeAlert("B", AlertType::networkError, AlertUrgency::medium, "second"));
  MenubarPopover popover(environment());
  popover.openAt({0, 0});
  QLabel* line = popover.view().alertView()->line();
  const QString first = line->text();
  ASSERT_TRUE(tick_);
  // Which of two equally urgent alerts comes first is left open; the test only needs the text to
  // change and, after a second tick, to return.
  tick_();
  EXPECT_NE(line->text(), first);
  tick_();
  EXPECT_EQ(line->text(), first);
  // The theme's orange, readable on the popover.
  EXPECT_EQ(line->palette().color(QPalette::WindowText),
            warningTextColorFor(styleOf(popover.view().palette())));

  // The standard tick: every three seconds on the main loop.
  QWidget owner;
  // The timer is found as a child of the owner, so it is destroyed together with the widget it
  // serves.
  MenubarAlertView::standardTicker()(&owner, [] {});
  auto* timer = owner.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 3000);
  EXPECT_FALSE(timer->isSingleShot());
}

TEST_F(MenubarViewTest, AnActivationRightAfterAnOutsideClickDoesNotReopen) {
  MenubarPopover popover(environment());
  // Two clicks on the icon: open, close.
  EXPECT_TRUE(popover.openAt({0, 0}));
  // dismiss() is the close made through the icon, so a reopening at the same instant is allowed.
  // close() stands for the click outside, after which an activation is held back.
  popover.dismiss();
  EXPECT_FALSE(popover.isShown());
  EXPECT_TRUE(popover.openAt({0, 0}));
  // A click outside closes it; the same click's activation follows at once.
  popover.close();
  clock_->advance(0.1);
  // Refused 0.1 seconds after the close. The refusal is used up by this one call: the next call
  // succeeds although the clock has not moved.
  EXPECT_FALSE(popover.openAt({0, 0}));
  EXPECT_FALSE(popover.isShown());
  EXPECT_TRUE(popover.openAt({0, 0}));  // the next click
  popover.close();
  clock_->advance(0.4);
  // After 0.4 seconds the activation no longer belongs to the closing click, so the first call
  // opens.
  EXPECT_TRUE(popover.openAt({0, 0}));
  // Four calls opened the popover and the refused one is not counted; one dismiss() and two
  // close() calls make three closings.
  EXPECT_EQ(popover.view().model().menubarOpenedCounter(), 4);
  EXPECT_EQ(popover.view().model().menubarClosedCounter(), 3);
}

TEST(MenubarPopoverPlacement, UnderTheIconAtThePointerOrTopRight) {
  // The usable area runs from y = 28 to 1080 and from x = 0 to 1920, so a popover of 200 by 230
  // can start at x = 1720 at most.
  const QRect screen(0, 28, 1920, 1052);  // a panel of 28 at the top
  const QSize size(200, 230);
  // A known icon wins over the pointer: its centre 1811 less half the width gives 1711. At the
  // right edge 1909 - 100 = 1809 is cut back to 1720. In a bottom panel the popover goes above the
  // icon, 1052 - 230 = 822. With a pointer at y = 1070 it ends at 836 + 230 = 1066, four pixels
  // above it. Off X11 the pointer is ignored, and without icon or usable pointer the top right
  // corner is taken.
  const struct {
    const char* name;
    QRect tray;
    bool x11;
    std::optional<QPoint> pointer;
    QPoint expected;
  } kCases[] = {
      {"icon known", QRect(1800, 0, 24, 28), true, QPoint(5, 5), QPoint(1711, 28)},
      {"icon at the right edge", QRect(1900, 0, 20, 28), false, {}, QPoint(1720, 28)},
      {"icon in a bottom panel", QRect(900, 1052, 24, 28), true, {}, QPoint(811, 822)},
      {"X11 pointer", QRect(), true, QPoint(1000, 14), QPoint(900, 28)},
      {"X11 pointer at the bottom", QRect(), true, QPoint(400, 1070), QPoint(300, 836)},
      {"Wayland", QRect(), false, QPoint(1000, 14), QPoint(1720, 28)},
      {"X11 without a pointer", QRect(), true, {}, QPoint(1720, 28)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MenubarPopover::placement(size, c.tray, c.x11, c.pointer, screen), c.expected);
  }
}

}  // namespace
}  // namespace quillfern
