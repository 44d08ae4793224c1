// Walks a paged listing of a service from its first page to its last, for every connector.
// Each page names the token of the next; the listing is complete only when a page without one
// was read. It ends as failed when a page cannot be read, and as endless when it does not end:
// a page token comes back that the listing already followed, a page holds the very items of the
// page before, or it passes kMostPages pages (a service that loops would otherwise be listed
// for ever). A page whose request times out is asked for again, at most three times in all.
//
// A page that is not a page (an error body under a 200, a body without its list, or with a list
// that is not one) must be read as `failed` by the connector, never as an empty last page:
// the listing would count as complete and its missing items would be deleted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quillfern {

enum class PageRead {
  page,      // read; `nextPageToken` names the next page, empty after the last
  timedOut,  // the request reached its time-out
  failed,    // no reply, an error reply, or a body that is not a page
  stopped,   // the pass had to stop
};

struct ListingPage {
  PageRead read = PageRead::failed;
  std::string nextPageToken;
  // The ids of the page's items, in order, where the connector has them; a non-empty list equal
  // to the previous page's ends the listing as endless. Empty: not compared.
  std::vector<std::string> itemIds = {};
};

enum class ListingEnd {
  complete,  // every page was read
  failed,    // a page could not be read
  timedOut,  // a page timed out on every try
  endless,   // a page token came back, a page repeated the last, or too many pages
  stopped,   // the pass had to stop
};

class PagedListing {
 public:
  static constexpr int kTriesPerPage = 3;
  static constexpr int kMostPages = 10'000;

  using FetchPage = std::function<ListingPage(const std::string& pageToken)>;

  // `fetchPage` reads the page of a token (empty for the first page). `shouldStop` is asked
  // before each request; empty: never.
  static ListingEnd run(const FetchPage& fetchPage, const std::function<bool()>& shouldStop = {});

  // The same listing read one page at a time, for a connector that works between its pages
  // (fetching what a page listed before the next one is asked for).
  explicit PagedListing(FetchPage fetchPage, std::function<bool()> shouldStop = {});
  // Reads the next page, asking again after a time-out: the listing's end, or nothing while
  // pages follow. Once ended, the same end again without a request.
  std::optional<ListingEnd> next();

 private:
  FetchPage fetchPage_;
  std::function<bool()> shouldStop_;
  std::unordered_set<std::string> followed_;
  std::string token_;
  std::vector<std::string> lastIds_;
  int pages_ = 0;
  std::optional<ListingEnd> end_;
};

}  // namespace quillfern
