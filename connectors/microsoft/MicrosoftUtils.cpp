/*
 * Two lookups without shared state: one turns an account's source ids into Graph permission names,
 * the other turns a MIME type into a file extension. Input that neither knows is no error and adds
 * or returns nothing, so callers have to handle an empty result.
 */
#include "connectors/microsoft/MicrosoftUtils.h"

#include <array>
#include <utility>

namespace quillfern::microsoft {

std::vector<std::string> MicrosoftUtils::scopes(const std::vector<std::int64_t>& sources) {
  std::vector<std::string> out;
  for (const auto source : sources) {
    switch (source) {
      case 0:
        out.emplace_back("Mail.Read");
        break;
      case 1:
        out.emplace_back("Files.Read");
        break;
      case 2:
        out.emplace_back("Calendars.Read");
        break;
      default:
        break;
    }
  }
  return out;
}

std::string MicrosoftUtils::fileExtension(std::string_view mimeType) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/pdf", "pdf"},
      {"text/plain", "txt"},
  }};
  // The comparison is exact, so "text/plain; charset=utf-8" or "Application/PDF" matches no entry.
  for (const auto& [type, extension] : kTypes) {
    if (type == mimeType) return std::string(extension);
  }
  return {};
}

}  // namespace quillfern::microsoft
