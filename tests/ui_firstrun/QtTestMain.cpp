// Widgets need an application object; the tests run on the offscreen platform with the main
// queue bound to Qt's loop, as the application binds it, so that the session's answers reach
// the pages while a test spins the loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <cstdlib>

#include "runtime/MainQueue.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QT_QPA_PLATFORMTHEME");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPointer<QApplication> loop(&app);
  quillfern::bindMainQueue([loop](quillfern::MainTask task) {
    if (loop) QMetaObject::invokeMethod(loop.data(), std::move(task), Qt::QueuedConnection);
  });
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  quillfern::bindMainQueue({});
  return status;
}
