/*
 * Converts conversation turns and the follow-up verdict to and from JSON. A role travels as text:
 * its codec reads a string, then looks it up, and an unknown word becomes an error instead of a
 * default role. Both object decoders gather failures in one reader and test it after the last
 * member.
 */
#include "core/PreviousLLMInteraction.h"

namespace quillfern {

std::optional<LLMInteractionRoles> llmInteractionRoleFromRaw(std::string_view raw) {
  if (raw == "user") return LLMInteractionRoles::user;
  if (raw == "assistant") return LLMInteractionRoles::assistant;
  return std::nullopt;
}

std::string_view rawValue(LLMInteractionRoles role) {
  // Everything but user is written as "assistant", so a new role needs a branch here as well as in
  // the lookup above.
  return role == LLMInteractionRoles::user ? "user" : "assistant";
}

JsonResult<LLMInteractionRoles> JsonCodec<LLMInteractionRoles>::read(const Json& json,
                                                                     const std::string& path) {
  auto raw = JsonCodec<std::string>::read(json, path);
  if (!raw) return std::unexpected(raw.error());
  auto role = llmInteractionRoleFromRaw(*raw);
  // Letter case counts: "User" ends here, with the rejected text appended to the message. A failed
  // string read has already returned its own error.
  if (!role)
    return std::unexpected(
        JsonError{JsonErrorKind::dataCorrupted, path,
                  "Cannot initialize LLMInteractionRoles from invalid String value " + *raw});
  return *role;
}

JsonResult<PreviousLLMInteraction> PreviousLLMInteraction::fromJson(const Json& json,
                                                                    const std::string& path) {
  PreviousLLMInteraction out;
  JsonObjectReader r(json, path);
  r.read("role", out.role);
  r.read("message", out.message);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> PreviousLLMInteraction::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("role", role);
  w.write("message", message);
  return std::move(w).finish();
}

JsonResult<LLMFollowupQuestionCheckResponse> LLMFollowupQuestionCheckResponse::fromJson(
    const Json& json, const std::string& path) {
  LLMFollowupQuestionCheckResponse out;
  JsonObjectReader r(json, path);
  // These keys are the names used in the service's reply, so renaming a member must leave the
  // strings unchanged.
  r.read("is_follow_up", out.is_follow_up);
  r.read("rewritten_query", out.rewritten_query);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> LLMFollowupQuestionCheckResponse::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("is_follow_up", is_follow_up);
  w.write("rewritten_query", rewritten_query);
  return std::move(w).finish();
}

}  // namespace quillfern
