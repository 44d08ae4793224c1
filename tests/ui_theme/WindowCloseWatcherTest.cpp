// The application-wide "a window will close" announcement, on the offscreen platform.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <vector>

#include "ui/theme/WindowCloseWatcher.h"

namespace quillfern {
namespace {

// A window that may refuse to close.
class RefusingWindow : public QWidget {
 public:
  bool refuse = true;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (refuse) {
      event->ignore();
    } else {
      event->accept();
    }
  }
};

class WindowCloseWatcherTest : public ::testing::Test {
 protected:
  WindowCloseWatcherTest() {
    WindowCloseWatcher::shared().onWindowWillClose(
        context.get(), [this](QWidget* window) { closed.push_back(window); });
  }
  // What is left of the current turn of the event loop runs, so marks of refused closes go.
  static void settle() { QCoreApplication::processEvents(); }

  std::unique_ptr<QObject> context = std::make_unique<QObject>();
  std::vector<QWidget*> closed;
};

TEST_F(WindowCloseWatcherTest, AnAcceptedCloseOfATopLevelIsAnnouncedOnce) {
  QWidget window;
  window.show();
  window.close();
  settle();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], &window);

  // Closed by the window system (the title bar's button) takes the other road.
  window.show();
  ASSERT_NE(window.windowHandle(), nullptr);
  window.windowHandle()->close();
  settle();
  EXPECT_EQ(closed.size(), 2u);
}

TEST_F(WindowCloseWatcherTest, RefusedClosesAndPlainHidesAreNotCloses) {
  RefusingWindow window;
  window.show();
  window.close();
  settle();
  EXPECT_TRUE(window.isVisible());
  window.hide();  // later, without a close event
  settle();
  EXPECT_TRUE(closed.empty());

  QWidget other;
  other.show();
  other.hide();
  settle();
  EXPECT_TRUE(closed.empty());

  window.show();
  window.refuse = false;
  window.close();
  EXPECT_EQ(closed, std::vector<QWidget*>{&window});
}

TEST_F(WindowCloseWatcherTest, PopupsAndWindowsOverAnotherWindowDoNotCount) {
  QWidget window;
  window.show();

  auto* box = new QMessageBox(QMessageBox::Warning, "Confirm action", "Sure?", QMessageBox::Cancel,
                              &window);
  box->show();
  box->close();

  QMenu menu;
  menu.addAction("One");
  menu.popup(QPoint(10, 10));
  menu.close();

  QWidget dialog(nullptr, Qt::Dialog);
  dialog.winId();
  dialog.windowHandle()->setTransientParent(window.windowHandle());
  dialog.show();
  dialog.close();
  settle();
  EXPECT_TRUE(closed.empty());
  EXPECT_FALSE(WindowCloseWatcher::counts(box));
  EXPECT_FALSE(WindowCloseWatcher::counts(&menu));
  EXPECT_TRUE(WindowCloseWatcher::counts(&window));
}

TEST_F(WindowCloseWatcherTest, AListenerEndsWithItsContext) {
  context.reset();
  QWidget window;
  window.show();
  window.close();
  settle();
  EXPECT_TRUE(closed.empty());
}

}  // namespace
}  // namespace quillfern
