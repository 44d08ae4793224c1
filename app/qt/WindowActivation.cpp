#include "app/qt/WindowActivation.h"

#include <QGuiApplication>
#include <QWidget>

// After Qt's headers: Xlib defines macros (Bool, Status) that Qt's own names collide with.
#include <X11/Xlib.h>

namespace quillfern {

void activateWithUserTime(QWidget& window, std::uint64_t serverTime) {
  window.raise();
  window.activateWindow();
  if (serverTime == 0) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) return;
  Display* display = x11->display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(window.winId());
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source: a pager (direct user action)
  event.xclient.data.l[1] = static_cast<long>(serverTime);
  event.xclient.data.l[2] = 0;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

}  // namespace quillfern
