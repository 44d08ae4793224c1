#include "app/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "runtime/MainQueue.h"

namespace quillfern {

void bindMainQueueToQt() {
  QPointer<QCoreApplication> app = QCoreApplication::instance();
  bindMainQueue([app](MainTask task) {
    // After the application object is gone there is no main loop left to run the task.
    if (app.isNull()) return;
    QMetaObject::invokeMethod(app.data(), std::move(task), Qt::QueuedConnection);
  });
}

}  // namespace quillfern
