/*
 * Compares one question with another and converts it to and from JSON. The field list appears
 * three times, in the comparison, the reader and the writer, so a new field must be added to each
 * with the same key in the last two; otherwise it is lost on storage or ignored when comparing.
 */
#include "core/SingleQuery.h"

#include "core/UnicodeText.h"

namespace quillfern {

bool operator==(const SingleQuery& a, const SingleQuery& b) {
  if (a.id != b.id) return false;
  if (!textEquals(a.query, b.query)) return false;
  if (a.status != b.status) return false;
  // Presence is compared first because the next line dereferences both messages after testing only
  // the first.
  if (a.statusMessage.has_value() != b.statusMessage.has_value()) return false;
  if (a.statusMessage && !textEquals(*a.statusMessage, *b.statusMessage)) return false;
  if (a.searchResults != b.searchResults) return false;
  if (a.summary != b.summary) return false;
  return a.expandedContext == b.expandedContext;
}

JsonResult<SingleQuery> SingleQuery::fromJson(const Json& json, const std::string& path) {
  SingleQuery out;
  JsonObjectReader r(json, path);
  r.read("id", out.id);
  r.read("query", out.query);
  r.read("status", out.status);
  r.read("statusMessage", out.statusMessage);
  r.read("searchResults", out.searchResults);
  r.read("summary", out.summary);
  r.read("expandedContext", out.expandedContext);
  // Errors gather in the reader and are checked once here, so a partly filled question is never
  // returned.
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> SingleQuery::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("id", id);
  w.write("query", query);
  w.write("status", status);
  w.write("statusMessage", statusMessage);
  w.write("searchResults", searchResults);
  w.write("summary", summary);
  w.write("expandedContext", expandedContext);
  return std::move(w).finish();
}

}  // namespace quillfern
