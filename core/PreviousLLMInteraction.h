// The conversation so far as the follow-up check sends it, and the service's verdict.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/JsonCoding.h"

namespace quillfern {

enum class LLMInteractionRoles { user, assistant };

// "user" and "assistant", exactly; any other text (other letter case included) is no role.
std::optional<LLMInteractionRoles> llmInteractionRoleFromRaw(std::string_view raw);
std::string_view rawValue(LLMInteractionRoles role);

template <>
struct JsonCodec<LLMInteractionRoles> {
  static JsonResult<LLMInteractionRoles> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(LLMInteractionRoles role, const std::string&) {
    return Json(std::string(rawValue(role)));
  }
};

struct PreviousLLMInteraction {
  LLMInteractionRoles role = LLMInteractionRoles::user;  // user: a question; assistant: answer
  std::string message;

  static JsonResult<PreviousLLMInteraction> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

// Reply of "/v1/checkFollowupQuestion"; both members are required.
struct LLMFollowupQuestionCheckResponse {
  bool is_follow_up = false;
  std::string rewritten_query;  // the question rewritten to stand on its own

  static JsonResult<LLMFollowupQuestionCheckResponse> fromJson(const Json& json,
                                                               const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

}  // namespace quillfern
