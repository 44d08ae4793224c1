// What the crawls of both Microsoft providers share: the blocking Graph request with the token
// of the account being crawled (renewed once in a pass when Graph refuses it), what a failed
// reply tells the user and the source's due rule, the path of a listing's next page, and
// taking an item's index data apart.
#include "connectors/microsoft/MsalProvider.h"
#include "runtime/UrlHelpers.h"
#include "sync/ItemIndexing.h"

namespace quillfern::microsoft {

WaitedReply MsalProvider::graphGet(const std::string& path, bool plainTextBody,
                                   std::size_t maxBytes) {
  const auto send = [&] {
    NetworkBuilder builder = session() ? NetworkBuilder(session()) : NetworkBuilder();
    builder.url = configuration().graphAddress;
    builder.authorizationKey = "Bearer " + graphToken_;
    auto request = builder.build().request(path, RequestMethod::get);
    if (plainTextBody) {
      request.valuesAdditional.push_back({{"Prefer", "outlook.body-content-type=\"text\""}});
    }
    // A page or record comes whole within the time-out: it is small, and a server that sends
    // one slowly is better asked again in the next pass than waited for.
    request.timeout = configuration().requestTimeout;
    request.maxReplyBytes = maxBytes;
    return requestAndWait(request, [this] { return shouldStop(); });
  };
  auto reply = send();
  if (reply.status() != 401 || renewedInPass_ || !passAccount_) return reply;
  // Once per pass: a second refusal of a fresh token is the account's.
  renewedInPass_ = true;
  auto token = silentToken(passAccountID_, *passAccount_, true);
  if (!token) {
    if (token.error().isMsalDomain()) return reply;
    return WaitedReply{std::unexpected(Error::network_error("the token renewal got no reply"))};
  }
  graphToken_ = std::move(*token);
  return send();
}

ReplyFault MsalProvider::reportReplyFault(const std::string& accountID, const WaitedReply& reply,
                                          std::string_view kind, std::int64_t permissionExpiry) {
  const ReplyFault fault = faultOf(reply);
  switch (fault) {
    case ReplyFault::none:
    case ReplyFault::stopped:
      return fault;
    case ReplyFault::transient:
      sourceHalted_ = true;
      if (!reply.reply) {
        alerts().raiseNetworkErrorAlert(accountID, providerName());
        return fault;
      }
      if (asksToWait(reply.status())) {
        syncCrawler().holdOff(kind, accountID, retryAfterOf(reply, clock().now()));
      }
      break;
    case ReplyFault::tooLarge:
      analytics().logDebugMessage(LogLevel::error,
                                  "Error processing microsoft reply: larger than its limit");
      break;
    case ReplyFault::unauthorized:
      // Refused after the pass's renewal: every further request would be refused too.
      sourceHalted_ = true;
      break;
    case ReplyFault::refused:
      break;
  }
  const auto id = Uuid::parse(accountID);
  reportGraphError(accountID, reply.status(), id, permissionExpiry);
  return fault;
}

FetchOutcome MsalProvider::itemReplyOutcome(const std::string& accountID, const WaitedReply& reply,
                                            std::string_view kind, std::int64_t permissionExpiry,
                                            bool alertStands, PastCap pastCap,
                                            Requested requested) {
  const ReplyFault fault = faultOf(reply);
  if (itemOutcomeOf(fault, reply, pastCap, requested) == FetchOutcome::itemFault) {
    analytics().logDebugMessage(
        LogLevel::error,
        "Error fetching " + providerName() + " item " +
            (fault == ReplyFault::tooLarge ? std::string("reply: larger than its limit")
                                           : "HTTP status " + std::to_string(reply.status())));
    if (!alertStands) {
      if (!reply.reply) {
        alerts().raiseNetworkErrorAlert(accountID, providerName());
      } else {
        reportGraphError(accountID, reply.status(), Uuid::parse(accountID), permissionExpiry);
      }
    }
    return FetchOutcome::itemFault;
  }
  return fetchOutcomeOf(reportReplyFault(accountID, reply, kind, permissionExpiry));
}

void MsalProvider::reportUnreadableListing(const std::string& accountID, std::string_view what) {
  analytics().logDebugMessage(LogLevel::error, "Error processing " + std::string(what));
  reportGraphError(accountID, 0, std::nullopt, 0);
}

std::optional<std::string> MsalProvider::listingPagePath(const std::string& accountID,
                                                         const std::string& first,
                                                         const std::string& next,
                                                         std::string_view what) {
  if (next.empty()) return first;
  auto parts = urlPathAndQuery(next);
  if (!parts)
    reportUnreadableListing(accountID, std::string(what) + ": a next link without a path");
  return parts;
}

void MsalProvider::dropIndexData(const std::string& accountID, const std::string& itemID) {
  dropItemIndexData(*store_, llmHandler_.get(), accountID, itemID);
}

}  // namespace quillfern::microsoft
