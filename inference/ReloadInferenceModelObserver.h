// The receiver of "new_inference_model", posted when a newly downloaded chat model file is in
// place. Its payload (a text) is kept as the window name; every accepted post flips
// stateChanged.
#pragma once

#include <string>

#include "runtime/QuillfernEventReceiver.h"

namespace quillfern {

class ReloadInferenceModelObserver : public QuillfernEventReceiver<std::string> {
 public:
  static constexpr const char* kEventName = "new_inference_model";

  ReloadInferenceModelObserver() : QuillfernEventReceiver<std::string>(kEventName) {}

  std::string windowName() const { return payload(); }
};

}  // namespace quillfern
