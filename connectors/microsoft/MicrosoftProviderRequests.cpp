// What a Graph reply of the Microsoft crawl that is no usable record tells the user, and the
// byte cap of the replies that carry content.
#include <algorithm>
#include <climits>

#include "connectors/microsoft/MicrosoftProvider.h"
#include "core/CrawlSizeLimit.h"

namespace quillfern::microsoft {

ReplyFault MicrosoftProvider::failedReply(const std::string& accountID, const WaitedReply& reply,
                                          std::string_view kind) {
  return reportReplyFault(accountID, reply, kind, kPermissionExpiry);
}

void MicrosoftProvider::unreadablePage(const std::string& accountID, const WaitedReply& reply,
                                       std::string_view what, const std::string& why) {
  analytics().logDebugMessage(LogLevel::error,
                              "Error processing microsoft " + std::string(what) + " " + why);
  reportServiceError(accountID, reply.status(), reply.reply->body);
}

void MicrosoftProvider::endListing(const std::string& accountID, ListingEnd end,
                                   std::string_view what) {
  if (end == ListingEnd::timedOut) {
    sourceHalted_ = true;
    alerts().raiseNetworkErrorAlert(accountID, kProviderName);
  } else if (end == ListingEnd::endless) {
    reportUnreadableListing(accountID, std::string(what) + ": the pages do not end");
  }
}

std::size_t MicrosoftProvider::contentCap() const {
  return static_cast<std::size_t>(std::min<std::uint64_t>(maxFileSizeBytes(settings_), SIZE_MAX));
}

}  // namespace quillfern::microsoft
