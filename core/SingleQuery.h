// One question of a conversation with its state, results and answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/JsonCoding.h"
#include "core/QueryStatus.h"
#include "core/SearchResult.h"
#include "core/SummaryResult.h"
#include "runtime/Uuid.h"

namespace quillfern {

struct SingleQuery {
  Uuid id;
  std::string query;  // as asked
  std::optional<QueryStatus> status;
  std::optional<std::string> statusMessage;  // such as "No results found"
  std::vector<SearchResult> searchResults;   // in the order shown
  std::optional<SummaryResult> summary;
  // The wider set the answer draws on; when absent the answer draws on searchResults.
  std::optional<std::vector<SearchResult>> expandedContext;

  // All seven fields; results compare by deeplink, so re-ordered results make the question
  // unequal while changed icons, excerpts or scores do not.
  friend bool operator==(const SingleQuery& a, const SingleQuery& b);

  static JsonResult<SingleQuery> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

}  // namespace quillfern
