// Walks a paged listing of a service from its first page to its last, for every connector.
// Each page names the token of the next; the listing is complete only when a page without one
// was read. It ends as failed when a page cannot be read, and also when a page token comes back
// that the listing already followed (a service that loops would otherwise be listed for ever).
// A page whose request times out is asked for again, at most three times in all.
#pragma once

#include <functional>
#include <string>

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
};

enum class ListingEnd {
  complete,       // every page was read
  failed,         // a page could not be read
  timedOut,       // a page timed out on every try
  repeatedToken,  // a page token came back a second time
  stopped,        // the pass had to stop
};

class PagedListing {
 public:
  static constexpr int kTriesPerPage = 3;

  // `fetchPage` reads the page of a token (empty for the first page). `shouldStop` is asked
  // before each request; empty: never.
  static ListingEnd run(const std::function<ListingPage(const std::string& pageToken)>& fetchPage,
                        const std::function<bool()>& shouldStop = {});
};

}  // namespace quillfern
