// The common shape of an event receiver: it serves one event name, keeps the last payload of
// type T and counts the changes. Its owner watches it through `onChange` (called on the
// posting thread after each change) and moves any real work onto its own queue or the main
// queue.
//
// A post is ignored when the name differs, the payload is absent or it does not hold exactly a
// T. Every accepted post is a change, even with the same payload as before, so the owner sees
// two changes for two posts.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/QuillfernObserver.h"

namespace quillfern {

template <class T>
class QuillfernEventReceiver : public QuillfernObserver {
 public:
  explicit QuillfernEventReceiver(std::string eventName) : eventName_(std::move(eventName)) {}

  void handleEvent(const std::string& name, const std::any& payload) override {
    if (name != eventName_ || !payload.has_value()) return;
    const T* value = std::any_cast<T>(&payload);
    if (value == nullptr) return;
    std::function<void()> notify;
    {
      std::lock_guard lock(mutex_);
      store(*value);
      ++changes_;
      notify = onChange_;
    }
    if (notify) notify();
  }

  const std::string& eventName() const { return eventName_; }

  // The number of accepted posts so far. Receivers whose state is a flag read `stateChanged()`,
  // which flips with every accepted post.
  std::int64_t changeCount() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  bool stateChanged() const { return changeCount() % 2 == 1; }

  // The payload of the last accepted post (a default T before the first).
  T payload() const {
    std::lock_guard lock(mutex_);
    return payload_;
  }

  void onChange(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(callback);
  }

 protected:
  // Replaces the payload; a receiver that collects (such as a list of names) overrides this.
  // Runs under the receiver's lock.
  virtual void store(const T& value) { payload_ = value; }
  T& payloadRef() { return payload_; }

 private:
  const std::string eventName_;
  mutable std::mutex mutex_;
  T payload_{};
  std::int64_t changes_ = 0;
  std::function<void()> onChange_;
};

}  // namespace quillfern
