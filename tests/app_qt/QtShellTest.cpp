/*
 * Checks two ways in which outside work reaches Qt's event loop: tasks posted from a plain
 * std::thread, and key presses grabbed on a private X server. Each test sets its source going,
 * then lets spinUntil turn the loop until the effect shows. The suite makes the shared application
 * first, because that also binds the main queue to the loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <thread>

#include "app/GlobalShortcuts.h"
#include "app/qt/GlobalShortcutPump.h"
#include "app/qt/QtMainQueue.h"
#include "platform_x11/X11KeyGrabber.h"
#include "runtime/MainQueue.h"
#include "tests/app_qt/QtTestApplication.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/XvfbServer.h"

namespace quillfern {
namespace {

using test::spinUntil;

class QtShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = &test::testApplication(); }
  static QCoreApplication* app_;
};
QCoreApplication* QtShellTest::app_ = nullptr;

TEST_F(QtShellTest, TasksPostedFromAnyThreadRunOnTheMainThreadInOrder) {
  std::vector<int> order;
  bool onMainThread = true;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      postToMain([&, i] {
        order.push_back(i);
        onMainThread = onMainThread && QThread::currentThread() == app_->thread();
      });
    }
  });
  // With the poster joined, all three tasks are posted before the loop is turned, so the order
  // seen is that of the queue.
  poster.join();
  ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(onMainThread);
}

TEST_F(QtShellTest, ShortcutFiresInTheEventLoopWhenTypedElsewhere) {
  test::XvfbServer xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  auto grabber = platform::X11KeyGrabber::connect(xvfb.display());
  ASSERT_TRUE(grabber.has_value());
  std::shared_ptr<platform::X11KeyGrabber> shared = std::move(*grabber);
  test::TempDir dir;
  GlobalShortcuts shortcuts(UserData(dir / "settings.json"), shared);
  // Nothing here dispatches the grabber by hand, so the callback can only fire if the pump does it
  // from within the loop.
  GlobalShortcutPump pump(*shared);
  int fired = 0;
  ASSERT_TRUE(
      shortcuts.onKeyUp(triggerAssistantShortcut(), [&](std::uint64_t) { ++fired; }).has_value());

  QProcess xdotool;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(xvfb.display()));
  xdotool.setProcessEnvironment(env);
  xdotool.start("xdotool", {"key", "super+shift+k"});
  ASSERT_TRUE(spinUntil([&] { return fired == 1; }));
  // The event loop above may already have seen it end, and waiting then reports false.
  ASSERT_TRUE(xdotool.state() == QProcess::NotRunning || xdotool.waitForFinished(10000));
  EXPECT_EQ(xdotool.exitCode(), 0);
}

}  // namespace
}  // namespace quillfern
