// The one application object of the Qt test program, on the offscreen platform, with the main
// queue bound to its loop. Made on first use and kept until the program ends.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <functional>

#include "app/qt/QtMainQueue.h"

namespace quillfern::test {

inline QApplication& testApplication() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_app_qt";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    bindMainQueueToQt();
    return made;
  }();
  return *app;
}

// The build folder's bin/, where this program and the application are.
inline std::filesystem::path binaryFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// Runs Qt's loop until `done` holds (bounded, for a failing test only).
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// Runs what is queued now, and what that queues in turn, without waiting for more.
inline void spinQueued() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace quillfern::test
