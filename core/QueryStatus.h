// Where one question stands. The order of the cases is fixed: stored conversations and the
// views rely on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/JsonCoding.h"

namespace quillfern {

enum class QueryStatus : std::int32_t {
  ready = 0,
  loading = 1,
  aborted = 2,
  failed = 3,
  noResults = 4,
  followupQuestion = 5,  // no operation enters it; kept so stored values keep their cases
  summaryPending = 6,
  summaryStreaming = 7,
};

std::string_view caseName(QueryStatus status);

template <>
struct JsonCodec<QueryStatus> {
  static JsonResult<QueryStatus> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(QueryStatus status, const std::string& path);
};

}  // namespace quillfern
