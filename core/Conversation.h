// A conversation with the assistant and its entry in the history list. A conversation is
// stored as JSON in the history table and read back by later runs, so its JSON form is a
// storage format: keys and nesting must not change.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/JsonCoding.h"
#include "core/SingleQuery.h"
#include "runtime/Uuid.h"

namespace quillfern {

struct Conversation {
  Uuid id;           // also the key of its history row and the name of its attachment stores
  double ctime = 0;  // seconds since 1970
  double mtime = 0;
  std::vector<SingleQuery> queries;  // in the order asked
  std::optional<bool> isRealtime;    // true when the user attached files to it

  static JsonResult<Conversation> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

struct ConversationHistory {
  Uuid id;  // the conversation's id
  double mtime = 0;
  std::string lastQuery;  // the text of its last question

  static JsonResult<ConversationHistory> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

}  // namespace quillfern
