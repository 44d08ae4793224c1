// The update feed: an RSS document whose items describe releases, each with its build number,
// display version and one enclosure (the archive's address, size and Ed25519 signature).
// Element and attribute names are matched by their local name, whatever namespace prefix the
// feed uses.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfern {

struct AppcastItem {
  std::string title;
  std::string version;  // the build number compared with ours
  std::string shortVersionString;
  std::string url;  // the archive
  std::optional<std::int64_t> length;
  std::string edSignature;  // Base64 of 64 bytes
  bool operator==(const AppcastItem&) const = default;
};

// Items without an enclosure address or a version are left out.
std::expected<std::vector<AppcastItem>, std::string> parseAppcast(std::string_view xml);

// Orders dotted versions ("1.10" > "1.9"); numeric runs compare as numbers, other runs as text.
int compareVersions(std::string_view a, std::string_view b);

// The item with the highest version above `currentVersion`, if any.
std::optional<AppcastItem> newestItemAbove(const std::vector<AppcastItem>& items,
                                           std::string_view currentVersion);

}  // namespace quillfern
