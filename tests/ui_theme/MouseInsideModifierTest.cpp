/*
 * Checks that a watched widget reports the pointer's entry and exit once per crossing while its
 * window is active, and nothing while another window is. The fixture collects the reports in a
 * list as the pointer is led along a fixed path. The hand cursor is tested in a window of its own,
 * through the application's override cursor.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/theme/MouseInsideModifier.h"

namespace quillfern {
namespace {

// A window with one watched square at (50, 50), 100 x 100.
struct Fixture {
  QWidget window;
  // Owned by the window as its Qt parent, so it is not deleted here.
  QWidget* square = new QWidget(&window);
  std::vector<bool> calls;

  Fixture() {
    window.resize(200, 200);
    square->setGeometry(50, 50, 100, 100);
    MouseInsideModifier::attach(square, [this](bool inside) { calls.push_back(inside); });
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void moveTo(int x, int y) {
    QTest::mouseMove(&window, QPoint(x, y));
    QApplication::processEvents();
  }
  // Into the square, about inside it, and out again.
  void crossSquare() {
    // The square covers 50 to 149 both ways: the first and last points lie outside and the three
    // between inside, so one crossing gives one true and one false.
    moveTo(10, 10);
    moveTo(60, 60);
    moveTo(100, 100);
    moveTo(140, 70);
    moveTo(190, 190);
  }
};

TEST(MouseInsideModifier, OneEnterAndOneLeaveWhileActive) {
  Fixture f;
  f.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
  f.crossSquare();
  EXPECT_EQ(f.calls, (std::vector<bool>{true, false}));
  f.crossSquare();
  EXPECT_EQ(f.calls, (std::vector<bool>{true, false, true, false}));
}

TEST(MouseInsideModifier, NothingInAnInactiveWindow) {
  Fixture f;
  QWidget other;
  other.resize(50, 50);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // Makes sure that the inactive window is the reason for the silence, since the same path gives
  // reports above.
  ASSERT_FALSE(f.window.isActiveWindow());
  f.crossSquare();
  EXPECT_TRUE(f.calls.empty());
}

TEST(MouseInsideModifier, PointingHandOnlyWhileInside) {
  QWidget window;
  window.resize(200, 200);
  auto* link = new QWidget(&window);
  link->setGeometry(50, 50, 100, 100);
  showPointingHandOnHover(link);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto cursor = [] {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c == nullptr ? Qt::ArrowCursor : c->shape();
  };
  QTest::mouseMove(&window, QPoint(10, 10));
  EXPECT_EQ(cursor(), Qt::ArrowCursor);
  QTest::mouseMove(&window, QPoint(60, 60));
  EXPECT_EQ(cursor(), Qt::PointingHandCursor);
  QTest::mouseMove(&window, QPoint(190, 190));
  EXPECT_EQ(cursor(), Qt::ArrowCursor);
  // Hidden with the pointer inside: the hand goes with it, and only it.
  QTest::mouseMove(&window, QPoint(60, 60));
  link->hide();
  // Compared with null directly, because cursor() would also answer arrow for an arrow override
  // left behind.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace quillfern
