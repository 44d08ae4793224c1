// Bodies exchanged with the maker's language-model service that need no client block: one
// turn of the conversation sent with an answer request, and the reply to that request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/JsonCoding.h"

namespace quillfern {

struct ChatHistory {
  std::string query;            // a question of the conversation
  std::string response;         // its results' text, or its written answer
  bool isLLMGenerated = false;  // true when `response` is a written answer
  // The deep links behind `response`, each once; an empty list for a written answer.
  std::optional<std::vector<std::string>> sources;

  friend bool operator==(const ChatHistory& a, const ChatHistory& b);

  static JsonResult<ChatHistory> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

// Reply of "/v1/llm"; further members are ignored.
struct InferenceResponse {
  std::string response;

  static JsonResult<InferenceResponse> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

}  // namespace quillfern
