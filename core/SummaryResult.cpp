/*
 * Compares summaries with their texts taken as Unicode text, and converts them to and from JSON
 * under the same three keys in both directions.
 */
#include "core/SummaryResult.h"

#include <algorithm>

#include "core/UnicodeText.h"

namespace quillfern {

bool operator==(const SummaryResult& a, const SummaryResult& b) {
  // References are matched pairwise in order, so the same ones in another order, or one more, make
  // the records unequal.
  return a.id == b.id && textEquals(a.text, b.text) &&
         std::ranges::equal(a.references, b.references,
                            [](const auto& x, const auto& y) { return textEquals(x, y); });
}

JsonResult<SummaryResult> SummaryResult::fromJson(const Json& json, const std::string& path) {
  SummaryResult out;
  JsonObjectReader r(json, path);
  r.read("id", out.id);
  r.read("text", out.text);
  r.read("references", out.references);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> SummaryResult::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("id", id);
  w.write("text", text);
  w.write("references", references);
  return std::move(w).finish();
}

}  // namespace quillfern
