/*
 * Converts conversations and their history entries to and from JSON. Each fromJson must use the
 * same keys as its toJson, or what one run stored would not read back in the next.
 */
#include "core/Conversation.h"

namespace quillfern {

JsonResult<Conversation> Conversation::fromJson(const Json& json, const std::string& path) {
  Conversation out;
  JsonObjectReader r(json, path);
  r.read("id", out.id);
  r.read("ctime", out.ctime);
  r.read("mtime", out.mtime);
  r.read("queries", out.queries);
  r.read("isRealtime", out.isRealtime);
  // One failed field rejects the whole conversation, including the queries already read; the
  // caller gets the error instead of a partial record.
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> Conversation::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("id", id);
  w.write("ctime", ctime);
  w.write("mtime", mtime);
  w.write("queries", queries);
  w.write("isRealtime", isRealtime);
  // finish is called on an rvalue, so the writer is spent here and every write must come before
  // it.
  return std::move(w).finish();
}

JsonResult<ConversationHistory> ConversationHistory::fromJson(const Json& json,
                                                              const std::string& path) {
  ConversationHistory out;
  JsonObjectReader r(json, path);
  r.read("id", out.id);
  r.read("mtime", out.mtime);
  r.read("lastQuery", out.lastQuery);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> ConversationHistory::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("id", id);
  w.write("mtime", mtime);
  w.write("lastQuery", lastQuery);
  return std::move(w).finish();
}

}  // namespace quillfern
