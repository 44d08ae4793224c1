// Request bodies sent to the maker's language-model service: the request for a written answer
// ("/v1/llm"), the follow-up check ("/v1/checkFollowupQuestion") and the feedback upload
// ("/v1/conversationFeedback"). Each is written as the UTF-8 text of one JSON object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/ChatHistory.h"
#include "core/Conversation.h"
#include "runtime/JsonCoding.h"
#include "core/PreviousLLMInteraction.h"
#include "runtime/ClientData.h"

namespace quillfern {

struct InferenceRequest {
  // Added by the sender just before the request goes out; absent until then.
  std::optional<ClientData> clientData;
  std::string query;
  std::string context;                   // the text of the results the answer is written from
  std::vector<ChatHistory> chatHistory;  // turns of the conversation, in the order asked
  std::optional<std::vector<std::string>> sources;  // the results' deep links, each once
  // True for an answer over the general results, false over the calendar results.
  std::optional<bool> responseValidationRequired;

  friend bool operator==(const InferenceRequest& a, const InferenceRequest& b);

  static JsonResult<InferenceRequest> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

struct LLMFollowupQuestionCheckRequest {
  ClientData clientData;
  std::vector<PreviousLLMInteraction> history;  // the conversation so far
  std::string question;                         // the new question

  static JsonResult<LLMFollowupQuestionCheckRequest> fromJson(const Json& json,
                                                              const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

struct ConversationFeedback {
  ClientData clientData;
  Conversation conversation;  // whole, with every question, result and answer

  static JsonResult<ConversationFeedback> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

}  // namespace quillfern
