// How a local answer can fail: the chat model file is not there (or does not load).
#pragma once

#include <string>

namespace quillfern {

struct LLModelError {
  enum class Kind { MissingInferenceModel };
  Kind kind = Kind::MissingInferenceModel;
  std::string modelFileName;  // the file that is missing

  bool operator==(const LLModelError&) const = default;
};

}  // namespace quillfern
