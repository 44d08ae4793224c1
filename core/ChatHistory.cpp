/*
 * Compares conversation turns and converts them and the model's reply to and from JSON. Each
 * reader or writer object gathers the outcome of its field calls, and the result is taken from it
 * once at the end.
 */
#include "core/ChatHistory.h"

#include <algorithm>

#include "core/UnicodeText.h"

namespace quillfern {
namespace {

bool sameTexts(const std::optional<std::vector<std::string>>& a,
               const std::optional<std::vector<std::string>>& b) {
  // An absent list differs from an empty one; two absent lists are equal. Otherwise length and
  // order both count, so the same links in another order compare unequal.
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return std::ranges::equal(*a, *b, [](const auto& x, const auto& y) { return textEquals(x, y); });
}

}  // namespace

bool operator==(const ChatHistory& a, const ChatHistory& b) {
  // Written out instead of defaulted because texts are compared through textEquals, not byte by
  // byte with the string's own operator.
  return textEquals(a.query, b.query) && textEquals(a.response, b.response) &&
         a.isLLMGenerated == b.isLLMGenerated && sameTexts(a.sources, b.sources);
}

JsonResult<ChatHistory> ChatHistory::fromJson(const Json& json, const std::string& path) {
  ChatHistory out;
  JsonObjectReader r(json, path);
  r.read("query", out.query);
  r.read("response", out.response);
  r.read("isLLMGenerated", out.isLLMGenerated);
  r.read("sources", out.sources);
  // Checked after the last read, so a partly filled turn is never returned.
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> ChatHistory::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("query", query);
  w.write("response", response);
  w.write("isLLMGenerated", isLLMGenerated);
  w.write("sources", sources);
  return std::move(w).finish();
}

JsonResult<InferenceResponse> InferenceResponse::fromJson(const Json& json,
                                                          const std::string& path) {
  InferenceResponse out;
  JsonObjectReader r(json, path);
  r.read("response", out.response);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> InferenceResponse::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("response", response);
  return std::move(w).finish();
}

}  // namespace quillfern
