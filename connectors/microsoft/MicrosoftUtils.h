// What the Microsoft connector knows of Microsoft Graph apart from the calls: the permission
// scopes each source of an account needs, and the extension under which a drive file of a
// given MIME type is parsed.
//
// Microsoft source ids: 0 Outlook mail, 1 OneDrive and SharePoint files, 2 Outlook calendars.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillfern::microsoft {

class MicrosoftUtils {
 public:
  MicrosoftUtils() = delete;

  // One scope per source, in the order given; repeats are kept and unknown ids add nothing.
  static std::vector<std::string> scopes(const std::vector<std::int64_t>& sources);
  // "pptx", "docx", "xlsx", "pdf" or "txt" for the exact MIME type; "" for any other.
  static std::string fileExtension(std::string_view mimeType);
};

}  // namespace quillfern::microsoft
