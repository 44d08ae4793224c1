// Widgets need an application object; the tests run on the offscreen platform with the main
// queue bound to Qt's loop, as the application binds it, so that the session's answers reach
// the pages while a test spins the loop. Its one screen is 1600x900, a common laptop's, on
// which the first-run window must fit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/MainQueue.h"

int main(int argc, char** argv) {
  // The platform reads its screens from a file; it lives as long as the program.
  char config[] = "/tmp/quillfern-offscreen-XXXXXX";
  const int fd = mkstemp(config);
  if (fd < 0) return 1;
  const std::string screens =
      R"({"screens": [{"name": "Laptop", "x": 0, "y": 0, "width": 1600, "height": 900,)"
      R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  const bool written = write(fd, screens.data(), screens.size()) ==
                       static_cast<ssize_t>(screens.size());
  close(fd);
  if (!written) return 1;
  setenv("QT_QPA_PLATFORM", (std::string("offscreen:configfile=") + config).c_str(), 1);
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
  unlink(config);
  return status;
}
