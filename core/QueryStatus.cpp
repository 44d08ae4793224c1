/*
 * Converts a question's status between its enum value and its JSON case name, with the position in
 * one name table serving as the enum's number in both directions.
 */
#include "core/QueryStatus.h"

#include <array>

namespace quillfern {
namespace {

// The order must follow the enumerators' numbers, because both directions index by them: "loading"
// sits at index 1 and is value 1.
constexpr std::array<std::string_view, 8> kCases = {
    "ready",     "loading",          "aborted",        "failed",
    "noResults", "followupQuestion", "summaryPending", "summaryStreaming"};

}  // namespace

std::string_view caseName(QueryStatus status) { return kCases[static_cast<std::size_t>(status)]; }

JsonResult<QueryStatus> JsonCodec<QueryStatus>::read(const Json& json, const std::string& path) {
  auto found = readJsonCase(json, path, "QueryStatus", kCases);
  if (!found) return std::unexpected(found.error());
  return static_cast<QueryStatus>(found->index);
}

JsonResult<Json> JsonCodec<QueryStatus>::write(QueryStatus status, const std::string&) {
  return writeJsonCase(caseName(status));
}

}  // namespace quillfern
