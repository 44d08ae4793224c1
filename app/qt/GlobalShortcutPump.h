// Feeds the X11 grabber's events to Qt's event loop, so shortcut handlers run on the main
// thread. The grabber has a display connection of its own, beside Qt's: its socket is watched,
// and before the loop sleeps the events Xlib may already have read into its queue (during our
// own requests) are handled too, since the socket would not announce those.
#pragma once

#include <memory>

class QObject;
class QSocketNotifier;

namespace quillfern {

namespace platform {
class X11KeyGrabber;
}

class GlobalShortcutPump {
 public:
  // Needs the application object; the grabber must outlive the pump.
  explicit GlobalShortcutPump(platform::X11KeyGrabber& grabber);
  ~GlobalShortcutPump();
  GlobalShortcutPump(const GlobalShortcutPump&) = delete;
  GlobalShortcutPump& operator=(const GlobalShortcutPump&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QObject> context_;  // owns the connection to the loop's about-to-block
};

}  // namespace quillfern
