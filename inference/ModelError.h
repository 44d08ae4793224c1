// How loading a local model can fail.
#pragma once

#include <string_view>

namespace quillfern {

enum class ModelError { failedToEval, couldNotInitializeContext };

// The case name ("couldNotInitializeContext"), the form the remote log lines carry.
constexpr std::string_view modelErrorName(ModelError error) {
  switch (error) {
    case ModelError::failedToEval:
      return "failedToEval";
    case ModelError::couldNotInitializeContext:
      return "couldNotInitializeContext";
  }
  return "couldNotInitializeContext";
}

}  // namespace quillfern
