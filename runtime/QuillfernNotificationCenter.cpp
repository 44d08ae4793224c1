/*
 * Delivers named events to the observers registered under that name, synchronously on the posting
 * thread.
 */
#include "runtime/QuillfernNotificationCenter.h"

#include <algorithm>

namespace quillfern {

QuillfernNotificationCenter& QuillfernNotificationCenter::shared() {
  // Leaked on purpose: posts may still arrive from background threads while the process exits.
  static auto* hub = new QuillfernNotificationCenter;
  return *hub;
}

void QuillfernNotificationCenter::addObserver(std::shared_ptr<QuillfernObserver> observer,
                                              const std::string& name) {
  if (!observer) return;
  std::lock_guard lock(mutex_);
  auto& list = observers_[name];
  // Compares pointers, so registering the same observer twice under one name still gives one call
  // per post.
  if (std::find(list.begin(), list.end(), observer) != list.end()) return;
  list.push_back(std::move(observer));
}

void QuillfernNotificationCenter::post(const std::string& name, const std::any& payload) {
  std::vector<std::shared_ptr<QuillfernObserver>> snapshot;
  {
    std::lock_guard lock(mutex_);
    auto it = observers_.find(name);
    if (it == observers_.end()) return;
    // Copying lets handlers run outside the lock, free to post or register; the copied references
    // keep observers alive, and one added meanwhile misses this post.
    snapshot = it->second;
  }
  for (const auto& observer : snapshot) observer->handleEvent(name, payload);
}

}  // namespace quillfern
