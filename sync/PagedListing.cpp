/*
 * Follows page tokens one request at a time, remembering the tokens seen and the last page's ids
 * to notice a loop; `run` merely repeats `next` until an end appears.
 */
#include "sync/PagedListing.h"

#include <utility>

namespace quillfern {

PagedListing::PagedListing(FetchPage fetchPage, std::function<bool()> shouldStop)
    : fetchPage_(std::move(fetchPage)), shouldStop_(std::move(shouldStop)) {}

ListingEnd PagedListing::run(const FetchPage& fetchPage, const std::function<bool()>& shouldStop) {
  PagedListing listing(fetchPage, shouldStop);
  for (;;) {
    if (const auto end = listing.next()) return *end;
  }
}

std::optional<ListingEnd> PagedListing::next() {
  if (end_) return end_;
  const auto ends = [&](ListingEnd end) { return end_ = end; };
  // The count starts anew for each page: time-outs one and two ask again, the third ends the
  // listing. The stop check is repeated before every retry.
  for (int tries = 0;;) {
    if (shouldStop_ && shouldStop_()) return ends(ListingEnd::stopped);
    const ListingPage page = fetchPage_(token_);
    switch (page.read) {
      case PageRead::stopped:
        return ends(ListingEnd::stopped);
      case PageRead::failed:
        return ends(ListingEnd::failed);
      case PageRead::timedOut:
        if (++tries >= kTriesPerPage) return ends(ListingEnd::timedOut);
        continue;
      case PageRead::page:
        break;
    }
    // Comes before the test for a last page, so a repeated page ends as endless even when it names
    // no next one.
    if (!page.itemIds.empty() && page.itemIds == lastIds_) return ends(ListingEnd::endless);
    if (page.nextPageToken.empty()) return ends(ListingEnd::complete);
    // `insert` reports false for a token already followed. Only pages that name a successor are
    // counted: page 10,000 still completes the listing if it is the last, but ends it as endless
    // if another follows.
    if (!followed_.insert(page.nextPageToken).second || ++pages_ >= kMostPages)
      return ends(ListingEnd::endless);
    lastIds_ = page.itemIds;
    token_ = page.nextPageToken;
    return std::nullopt;
  }
}

}  // namespace quillfern
