/*
 * Connects two signals of Qt's loop to the same dispatch call on the grabber, both tied to one
 * context object whose destruction ends the connections.
 */
#include "app/qt/GlobalShortcutPump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include "platform_x11/X11KeyGrabber.h"

namespace quillfern {

GlobalShortcutPump::GlobalShortcutPump(platform::X11KeyGrabber& grabber)
    : notifier_(std::make_unique<QSocketNotifier>(grabber.connectionFd(), QSocketNotifier::Read)),
      context_(std::make_unique<QObject>()) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, context_.get(),
                   [&grabber] { grabber.dispatchEvents(); });
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, context_.get(),
                     [&grabber] { grabber.dispatchEvents(); });
  }
}

// Defaulted here because the unique_ptr members need the complete Qt types to delete them.
GlobalShortcutPump::~GlobalShortcutPump() = default;

}  // namespace quillfern
