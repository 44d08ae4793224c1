/*
 * Carries a signal out of its handler through a pipe whose read end Qt's loop watches, so quitting
 * happens in ordinary code.
 */
#include "app/qt/QuitOnSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

namespace quillfern {
namespace {

int gPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitOnSignal::QuitOnSignal() {
  // Without a pipe no handler is installed, and both signals keep their previous effect.
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
    char buffer[16];
    // Empties the pipe so the notifier does not fire again; being non-blocking, the read fails
    // once nothing is left.
    while (::read(gPipe[0], buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal() {
  // The default actions return before the pipe closes, since the handler writes to it.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  notifier_.reset();
  for (int& fd : gPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace quillfern
