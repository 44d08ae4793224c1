// What every widget of the assistant window needs from outside: where links open, where
// clicks are recorded and counted, and the clipboard.
#pragma once

#include <functional>
#include <string>

#include "ui/assistant/ResultLayouts.h"
#include "ui/assistant/ResultLink.h"

namespace quillfern {

struct ViewContext {
  ResultOpener* opener = nullptr;
  ResultClickSink clicks;
  // Puts plain text on the clipboard; empty: the system clipboard.
  std::function<void(const std::string&)> copy;
};

}  // namespace quillfern
