// The one-operation interface of event receivers registered on the event hub.
#pragma once

#include <any>
#include <string>

namespace quillfern {

class QuillfernObserver {
 public:
  virtual ~QuillfernObserver() = default;
  // Called on the posting thread. An empty `payload` means the post carried none.
  virtual void handleEvent(const std::string& name, const std::any& payload) = 0;
};

}  // namespace quillfern
