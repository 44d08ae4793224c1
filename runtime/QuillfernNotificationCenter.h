// The in-process event hub. Components that must not call each other meet here: a receiver is
// registered under an event name, and a post hands the name and an optional payload to every
// receiver registered under it, synchronously on the posting thread, in registration order.
// Receivers are never removed: the hub holds them for the life of the process.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/QuillfernObserver.h"

namespace quillfern {

class QuillfernNotificationCenter {
 public:
  // The process-wide hub that every poster and registrant uses; never destroyed.
  static QuillfernNotificationCenter& shared();

  // Code uses `shared()`; a separate hub exists only so that tests start from an empty one.
  QuillfernNotificationCenter() = default;
  QuillfernNotificationCenter(const QuillfernNotificationCenter&) = delete;
  QuillfernNotificationCenter& operator=(const QuillfernNotificationCenter&) = delete;

  // Appends `observer` to the list of `name` unless that very object (identity) is already on
  // it. A null observer is ignored.
  void addObserver(std::shared_ptr<QuillfernObserver> observer, const std::string& name);

  // Calls every observer registered under `name` (exact text comparison) at the moment of the
  // post, first to last, on this thread. The registry lock is not held while observers run,
  // so an observer may register or post from inside its handler; one registered during a post
  // is first called by the next post.
  void post(const std::string& name, const std::any& payload = {});

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<QuillfernObserver>>> observers_;
};

}  // namespace quillfern
