/*
 * Converts the three request bodies to and from JSON and compares answer requests. Each decoder
 * reads its members through one JsonObjectReader and tests it after the last read, so one failed
 * member discards the whole object. The encoders write the same keys the decoders read; a member
 * added to one side has to be added to the other.
 */
#include "core/InferenceRequest.h"

#include <algorithm>

#include "core/ClientDataCoding.h"
#include "core/UnicodeText.h"

namespace quillfern {

bool operator==(const InferenceRequest& a, const InferenceRequest& b) {
  // clientData takes part, so a request no longer equals its earlier copy once the sender has
  // filled it in.
  if (a.clientData != b.clientData) return false;
  if (!textEquals(a.query, b.query) || !textEquals(a.context, b.context)) return false;
  if (a.chatHistory != b.chatHistory) return false;
  // Absent sources differ from an empty list. The check also guarantees that b.sources can be
  // dereferenced below whenever a.sources is set.
  if (a.sources.has_value() != b.sources.has_value()) return false;
  // The vector's own == would compare the strings byte by byte, hence the predicate. Order counts:
  // the same links in another order make the requests unequal.
  if (a.sources && !std::ranges::equal(*a.sources, *b.sources, [](const auto& x, const auto& y) {
        return textEquals(x, y);
      }))
    return false;
  return a.responseValidationRequired == b.responseValidationRequired;
}

JsonResult<InferenceRequest> InferenceRequest::fromJson(const Json& json, const std::string& path) {
  InferenceRequest out;
  JsonObjectReader r(json, path);
  r.read("clientData", out.clientData);
  r.read("query", out.query);
  r.read("context", out.context);
  r.read("chatHistory", out.chatHistory);
  r.read("sources", out.sources);
  r.read("responseValidationRequired", out.responseValidationRequired);
  // The reads above are not checked one by one; without this test a half-filled request would be
  // returned as a success.
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> InferenceRequest::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("clientData", clientData);
  w.write("query", query);
  w.write("context", context);
  w.write("chatHistory", chatHistory);
  w.write("sources", sources);
  w.write("responseValidationRequired", responseValidationRequired);
  return std::move(w).finish();
}

JsonResult<LLMFollowupQuestionCheckRequest> LLMFollowupQuestionCheckRequest::fromJson(
    const Json& json, const std::string& path) {
  LLMFollowupQuestionCheckRequest out;
  JsonObjectReader r(json, path);
  r.read("clientData", out.clientData);
  r.read("history", out.history);
  r.read("question", out.question);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> LLMFollowupQuestionCheckRequest::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  // Not an optional as in InferenceRequest: whatever clientData holds is written, even if nobody
  // has set it.
  w.write("clientData", clientData);
  w.write("history", history);
  w.write("question", question);
  return std::move(w).finish();
}

JsonResult<ConversationFeedback> ConversationFeedback::fromJson(const Json& json,
                                                                const std::string& path) {
  ConversationFeedback out;
  JsonObjectReader r(json, path);
  r.read("clientData", out.clientData);
  r.read("conversation", out.conversation);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> ConversationFeedback::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("clientData", clientData);
  w.write("conversation", conversation);
  // finish() is called on the moved writer, so further members must be written before this line.
  return std::move(w).finish();
}

}  // namespace quillfern
