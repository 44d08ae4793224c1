// Turns SIGTERM and SIGINT into a normal quit of Qt's event loop, so the termination steps run
// (the lock file goes, background work stops) and the process exits with status 0. The
// handler only writes one byte into a pipe; the loop reads it and quits.
#pragma once

#include <memory>

class QSocketNotifier;

namespace quillfern {

class QuitOnSignal {
 public:
  // Needs the application object. One instance per process.
  QuitOnSignal();
  ~QuitOnSignal();
  QuitOnSignal(const QuitOnSignal&) = delete;
  QuitOnSignal& operator=(const QuitOnSignal&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quillfern
