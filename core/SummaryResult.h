// The written answer to one question; its text is replaced while the answer streams in.
#pragma once

#include <string>
#include <vector>

#include "runtime/JsonCoding.h"
#include "runtime/Uuid.h"

namespace quillfern {

struct SummaryResult {
  Uuid id;
  std::string text;
  std::vector<std::string> references;  // may be empty

  friend bool operator==(const SummaryResult& a, const SummaryResult& b);

  static JsonResult<SummaryResult> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

}  // namespace quillfern
