// The common shape of an event receiver: it serves one event name, keeps the last payload of
// type T and counts the changes. Each accepted post makes two observed changes, in this order:
// the payload field is replaced, then `stateChanged` changes. Its owner watches them through
// `observe` (every change, with the field that changed) or `onChange` (the change of
// `stateChanged` alone), both called on the posting thread, and moves any real work onto its
// own queue or the main queue.
//
// A post is ignored when the name differs, the payload is absent or it does not hold exactly a
// T. Every accepted post is a change, even with the same payload as before, so the owner sees
// two changes of `stateChanged` for two posts.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/QuillfernObserver.h"

namespace quillfern {

// The receiver's fields whose changes are observed.
enum class ReceiverField { payload, stateChanged };

template <class T>
class QuillfernEventReceiver : public QuillfernObserver {
 public:
  using Observer = std::function<void(ReceiverField changed)>;

  explicit QuillfernEventReceiver(std::string eventName) : eventName_(std::move(eventName)) {}

  void handleEvent(const std::string& name, const std::any& payload) override {
    if (name != eventName_ || !payload.has_value()) return;
    const T* value = std::any_cast<T>(&payload);
    if (value == nullptr) return;
    // Observers run outside the lock, so they may read the receiver (or post) freely; one
    // that reads at the payload's change still sees the old `stateChanged`.
    std::vector<Observer> observers;
    {
      std::lock_guard lock(mutex_);
      store(*value);
      observers = observers_;
    }
    for (const auto& observer : observers) observer(ReceiverField::payload);
    std::function<void()> notify;
    {
      std::lock_guard lock(mutex_);
      ++changes_;
      observers = observers_;
      notify = onChange_;
    }
    for (const auto& observer : observers) observer(ReceiverField::stateChanged);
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

  // Called after each change of `stateChanged` (once per accepted post); replaces the last.
  void onChange(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(callback);
  }

  // Called at every observed change, with the field that changed; observers add up.
  void observe(Observer observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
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
  std::vector<Observer> observers_;
};

}  // namespace quillfern
