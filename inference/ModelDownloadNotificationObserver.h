// The receiver of "missing_model": the answer writer posts the chat model's file name when it
// could not load it, and the model downloader, which waits on this receiver once everything
// is in place, checks the file again. Keeps every name received, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/EventPayloads.h"

namespace quillfern {

class ModelDownloadNotificationObserver : public EventReceiver<events::MissingModel> {
 public:
  ModelDownloadNotificationObserver()
      : EventReceiver<events::MissingModel>(std::string(events::MissingModel::name)) {}

  std::vector<std::string> modelName() const {
    std::lock_guard lock(namesMutex_);
    return names_;
  }
  // The last name received; "" before the first.
  std::string lastModelName() const {
    std::lock_guard lock(namesMutex_);
    return names_.empty() ? std::string() : names_.back();
  }

 protected:
  void store(const std::string& value) override {
    EventReceiver<events::MissingModel>::store(value);
    std::lock_guard lock(namesMutex_);
    names_.push_back(value);
  }

 private:
  mutable std::mutex namesMutex_;
  std::vector<std::string> names_;
};

}  // namespace quillfern
