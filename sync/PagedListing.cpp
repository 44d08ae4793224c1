#include "sync/PagedListing.h"

#include <unordered_set>

namespace quillfern {

ListingEnd PagedListing::run(
    const std::function<ListingPage(const std::string& pageToken)>& fetchPage,
    const std::function<bool()>& shouldStop) {
  std::unordered_set<std::string> followed;
  std::string token;
  std::vector<std::string> lastIds;
  int tries = 0;
  int pages = 0;
  for (;;) {
    if (shouldStop && shouldStop()) return ListingEnd::stopped;
    const ListingPage page = fetchPage(token);
    switch (page.read) {
      case PageRead::stopped:
        return ListingEnd::stopped;
      case PageRead::failed:
        return ListingEnd::failed;
      case PageRead::timedOut:
        if (++tries >= kTriesPerPage) return ListingEnd::timedOut;
        continue;
      case PageRead::page:
        break;
    }
    if (!page.itemIds.empty() && page.itemIds == lastIds) return ListingEnd::endless;
    if (page.nextPageToken.empty()) return ListingEnd::complete;
    if (!followed.insert(page.nextPageToken).second || ++pages >= kMostPages)
      return ListingEnd::endless;
    lastIds = page.itemIds;
    token = page.nextPageToken;
    tries = 0;
  }
}

}  // namespace quillfern
