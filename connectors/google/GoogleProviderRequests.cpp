// The provider's side of talking to Google during a pass: the blocking requests, the token
// refresh, the classification of error replies and the alerts they raise.
#include "connectors/google/GoogleProvider.h"
#include "connectors/google/GoogleReplyFault.h"
#include "core/EventPayloads.h"

namespace quillfern::google {

namespace {

constexpr const char* kPermissionText = "Permissions error reading from Google";
constexpr const char* kNetworkText = "Network error reading from Google";
constexpr const char* kReadText = "Error reading from Google";

// The token endpoint refuses a revoked or expired grant with {"error": "invalid_grant"}, which
// is no error envelope; it means the account must be signed in again.
bool isRefusedGrant(std::string_view body) {
  const Json json = parseJsonText(body).value_or(Json());
  if (!json.is_object()) return false;
  auto it = json.find("error");
  return it != json.end() && it->is_string() && it->get<std::string>() == "invalid_grant";
}

}  // namespace

void logRequestErrorAndAlert(AlertRaiser& alerts, const Error& /*error*/,
                             std::string_view accountID, std::string_view serviceName) {
  alerts.raiseNetworkErrorAlert(accountID, serviceName);
}

Network::Request GoogleProvider::passRequest(std::string path) const {
  auto request = networkTask_.request(std::move(path), RequestMethod::get);
  // A list page or record is small: a generous whole-transfer limit bounds one that trickles
  // just fast enough to pass the stall limit, and the cap bounds one that never ends.
  request.timeout = requestTimeout_;
  request.maxReplyBytes = kListReplyMaxBytes;
  return request;
}

void GoogleProvider::asContent(Network::Request& request) const {
  // Content may be large and the link slow: no whole-transfer limit (a slow but steady
  // download must finish), the session's stall limit ends a transfer that stops moving, and
  // the crawl's size limit bounds the body.
  request.timeout.reset();
  request.maxReplyBytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(maxFileBytes(), SIZE_MAX));
}

WaitedReply GoogleProvider::waitFor(const Network::Request& request) const {
  return requestAndWait(request, [this] { return shouldStop(); });
}

WaitedReply GoogleProvider::send(Network::Request request) {
  auto reply = waitFor(request);
  // An access token lives an hour; a longer pass meets its end as a 401. The first one of the
  // pass gets a fresh token and the request again, before anything counts against an item.
  if (reply.status() != 401 || refreshedInPass_ || passAccount_.empty()) return reply;
  refreshedInPass_ = true;
  const auto refreshToken = keychain_->loadTextToken(passAccount_);
  if (!refreshToken) return reply;
  const auto refreshed = refreshAccessToken(passAccount_, *refreshToken);
  if (shouldStop()) {
    WaitedReply stopped{std::unexpected(Error::network_error("stopped")), false, true};
    return stopped;
  }
  if (refreshed.accessToken.empty()) return reply;
  adoptAccessToken(refreshed.accessToken);
  request.authorizationKey = "Bearer " + accessToken_;
  return waitFor(request);
}

void GoogleProvider::adoptAccessToken(const std::string& accessToken) {
  accessToken_ = accessToken;
  NetworkBuilder b = builder();
  b.authorizationKey = "Bearer " + accessToken;
  networkTask_ = b.build();
}

void GoogleProvider::reportTransient(const std::string& accountID, const WaitedReply& reply,
                                     std::string_view kind) {
  transientInSource_ = true;
  raiseFailure(accountID, GoogleFailure::network, true);
  if (asksGoogleToWait(reply))
    syncCrawler().holdOff(kind, accountID, retryAfterOf(reply, clock().now()));
}

PageRead GoogleProvider::failedPage(const std::string& accountID, const WaitedReply& reply,
                                    ReplyFault fault, std::string_view kind,
                                    std::string_view what) {
  if (reply.reply) {
    analytics_->logDebugMessage(LogLevel::error, "Error processing google " + std::string(what) +
                                                     " HTTP status " +
                                                     std::to_string(reply.status()));
  }
  switch (fault) {
    case ReplyFault::none:
      return PageRead::page;
    case ReplyFault::stopped:
      return PageRead::stopped;
    case ReplyFault::transient:
      // The listing asks a timed-out page again; its alert comes once the tries are used up.
      if (reply.timedOut) return PageRead::timedOut;
      reportTransient(accountID, reply, kind);
      return PageRead::failed;
    case ReplyFault::unauthorized:
      raiseFailure(accountID, GoogleFailure::permission, true);
      return PageRead::failed;
    case ReplyFault::refused:
      // A listing refused outright is the account's access, not one item's.
      if (reply.status() == 403) {
        raiseFailure(accountID, GoogleFailure::permission, true);
      } else {
        reportServiceError(accountID, reply.status(),
                           reply.reply ? std::string_view(reply.reply->body) : "", true);
      }
      return PageRead::failed;
    case ReplyFault::tooLarge:
      raiseFailure(accountID, GoogleFailure::read, true);
      return PageRead::failed;
  }
  return PageRead::failed;
}

PageRead GoogleProvider::notAPage(const std::string& accountID, std::string_view what,
                                  const std::string& problem) {
  analytics_->logDebugMessage(LogLevel::error,
                              "Error processing google " + std::string(what) + " " + problem);
  raiseFailure(accountID, GoogleFailure::read, true);
  return PageRead::failed;
}

std::expected<std::string, PageRead> GoogleProvider::listingPageBody(
    const std::string& accountID, std::string path,
    const std::map<std::string, std::string>& parameters, std::string_view kind,
    std::string_view what) {
  auto request = passRequest(std::move(path));
  if (!parameters.empty()) request.addParameters(parameters);
  const auto reply = send(request);
  auto fault = googleFaultOf(reply);
  // An error envelope under a 200 is what its code says, never a page.
  if (fault == ReplyFault::none) {
    if (auto named = envelopeFault(reply.reply->body)) fault = *named;
  }
  if (fault != ReplyFault::none)
    return std::unexpected(failedPage(accountID, reply, fault, kind, what));
  return reply.reply->body;
}

void GoogleProvider::endListing(const std::string& accountID, ListingEnd end,
                                std::string_view what) {
  switch (end) {
    case ListingEnd::complete:
    case ListingEnd::failed:  // each failed page raised its own alert
    case ListingEnd::stopped:
      return;
    case ListingEnd::timedOut:
      transientInSource_ = true;
      logRequestErrorAndAlert(alerts(), Error::network_error("time-out"), accountID, kProviderName);
      return;
    case ListingEnd::endless:
      analytics_->logDebugMessage(LogLevel::error, "Error processing google " + std::string(what) +
                                                       ": the listing does not end");
      raiseFailure(accountID, GoogleFailure::read, true);
      return;
  }
}

GoogleProvider::RefreshResult GoogleProvider::refreshAccessToken(const std::string& accountID,
                                                                 const std::string& refreshToken) {
  auto request = builder().build().request(kTokenPath, RequestMethod::post);
  request.addParameter("client_id", configuration_.clientId);
  request.addParameter("client_secret", configuration_.clientSecret);
  request.addParameter("grant_type", "refresh_token");
  request.addParameter("refresh_token", refreshToken);
  request.contentTypeValue = "application/x-www-form-urlencoded";
  request.timeout = requestTimeout_;
  request.maxReplyBytes = kListReplyMaxBytes;
  const auto reply = waitFor(request);
  if (reply.stopped) return {};
  // No reply, an outage or throttling says nothing about the grant: the network alert, and
  // the account keeps its status.
  if (googleFaultOf(reply) == ReplyFault::transient ||
      (reply.succeeded() && envelopeFault(reply.reply->body) == ReplyFault::transient)) {
    raiseFailure(accountID, GoogleFailure::network, true);
    return {{}, reply.reply.has_value(), true};
  }
  if (!reply.reply) return {};

  const auto& body = reply.reply->body;
  std::optional<GoogleTokenResponse> token;
  std::string problem = "HTTP status " + std::to_string(reply.status());
  if (reply.succeeded()) {
    auto decoded = decodeGoogleReply<GoogleTokenResponse>(body);
    if (decoded) {
      token = std::move(*decoded);
    } else {
      problem = decoded.error().message();
    }
  }
  if (!token) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing google refresh token " + problem);
    if (isRefusedGrant(body)) {
      raiseFailure(accountID, GoogleFailure::permission, true);
    } else {
      reportServiceError(accountID, reply.status(), body, true);
    }
    return {{}, true};
  }
  // A failed save keeps the old token, which the next refresh tries again.
  if (token->refreshToken && !token->refreshToken->empty())
    keychain_->saveToken(std::string_view(*token->refreshToken), accountID);
  return {token->accessToken, true};
}

void GoogleProvider::reportServiceError(const std::string& accountID, long status,
                                        std::string_view body, bool raiseAlert) {
  const auto envelope = decodeGoogleReply<GoogleErrorResponse>(body);
  if (!envelope || raiseAlert) analytics_->logMessage(LogLevel::error, "service_error");
  raiseFailure(accountID, classifyGoogleError(status, body), raiseAlert);
}

void GoogleProvider::raiseFailure(const std::string& accountID, GoogleFailure failure,
                                  bool raiseAlert) {
  switch (failure) {
    case GoogleFailure::permission:
      // The status changes whether or not the user is told: the account window asks for a
      // new sign-in. Without an account under way a fresh id matches no account.
      registry_->setServiceStatus(currentlyCrawlingID_ ? *currentlyCrawlingID_ : Uuid::random(), 1);
      if (raiseAlert)
        alerts().raiseServiceAlert(accountID, kPermissionText, AlertType::permissionError,
                                   AlertUrgency::medium, 600);
      break;
    case GoogleFailure::network:
      if (raiseAlert)
        alerts().raiseServiceAlert(accountID, kNetworkText, AlertType::networkError,
                                   AlertUrgency::low, 120);
      break;
    case GoogleFailure::read:
      if (raiseAlert)
        alerts().raiseServiceAlert(accountID, kReadText, AlertType::readFailure, AlertUrgency::low,
                                   30);
      break;
  }
}

void GoogleProvider::clearPermissionAlerts(const std::string& accountID) {
  postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::permissionError, accountID});
  alerts().recentAlertCount(accountID, AlertType::permissionError, 0, false);
}

FetchOutcome GoogleProvider::itemFault(const std::string& accountID, const std::string& what) {
  analytics_->logDebugMessage(LogLevel::error, "Error fetching google item " + what);
  if (!fetchLoop_.hasWaitingItems(accountID)) raiseFailure(accountID, GoogleFailure::network, true);
  return FetchOutcome::itemFault;
}

FetchOutcome GoogleProvider::failedItem(const std::string& accountID, const WaitedReply& reply,
                                        ReplyFault fault, std::string_view kind, bool alertRefusal,
                                        Requested requested) {
  switch (fault) {
    case ReplyFault::none:
      return FetchOutcome::fetched;
    case ReplyFault::stopped:
      return FetchOutcome::stop;
    case ReplyFault::tooLarge:
      // Content past the size limit is its caller's to judge; what comes here is a record that
      // carries no content bytes (a message without its attachments), and no real one comes
      // near the limit: one that passes it was garbled on the way, a fault of the moment.
    case ReplyFault::transient:
      // A fault of the moment on this item alone: it waits on its back-off and the pass goes
      // on. Only throttling or an outage of the whole service ends the source; a part of an
      // item comes just after the service answered the item, so only throttling does.
      if (fault == ReplyFault::tooLarge || !asksGoogleToWait(reply, requested)) {
        return itemFault(accountID, fault == ReplyFault::tooLarge
                                        ? std::string("reply: larger than the size limit")
                                        : "HTTP status " + std::to_string(reply.status()));
      }
      reportTransient(accountID, reply, kind);
      return FetchOutcome::transient;
    case ReplyFault::unauthorized:
      // Still refused after the pass's refresh: the account needs a new sign-in.
      raiseFailure(accountID, GoogleFailure::permission, true);
      return FetchOutcome::unauthorized;
    case ReplyFault::refused:
      if (reply.reply) {
        reportServiceError(accountID, reply.status(), reply.reply->body, alertRefusal);
      } else if (alertRefusal) {
        raiseFailure(accountID, GoogleFailure::read, true);
      }
      return FetchOutcome::failed;
  }
  return FetchOutcome::failed;
}

FetchOutcome GoogleProvider::unreadableItem(const std::string& accountID, std::string_view body) {
  // An error envelope in place of the item says what went wrong; anything else that does not
  // read is the item's own (counted, and given up after three passes).
  const auto named = envelopeFault(body);
  if (named == ReplyFault::transient) {
    transientInSource_ = true;
    raiseFailure(accountID, GoogleFailure::network, true);
    return FetchOutcome::transient;
  }
  if (named == ReplyFault::unauthorized) {
    raiseFailure(accountID, GoogleFailure::permission, true);
    return FetchOutcome::unauthorized;
  }
  // The body came under a success: it alone says what failed.
  reportServiceError(accountID, 0, body, true);
  return FetchOutcome::failed;
}

}  // namespace quillfern::google
