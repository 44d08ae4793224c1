// The Box provider's side of talking to Box during a pass: the token refresh, and the
// classification of error answers with the alerts they raise.
#include <condition_variable>

#include "connectors/box/BoxProvider.h"
#include "core/EventPayloads.h"
#include "sync/ReplyFault.h"

namespace quillfern::box {

namespace {

constexpr const char* kPermissionText = "Permissions error reading from Box";
constexpr const char* kNetworkText = "Network error reading from Box";
constexpr const char* kReadText = "Error reading from Box";
// How often a wait looks at the pass's stop condition.
constexpr std::chrono::milliseconds kStopCheck{20};

}  // namespace

// The result of one refresh, shared by the waiting crawl and the transfer's completion: the
// completion fills it whenever it runs, also after the crawl stopped waiting.
struct BoxProvider::PendingRefresh {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool answered = false;
  bool transient = false;
  std::optional<std::chrono::seconds> retryAfter;
  long status = 0;
  std::string accessToken;
};

BoxProvider::RefreshResult BoxProvider::refreshAccessToken(const std::string& accountID,
                                                           const std::string& refreshToken) {
  auto pending = std::make_shared<PendingRefresh>();
  auto request = builder().build().request(kTokenPath, RequestMethod::post);
  request.addParameter("client_id", configuration_.clientId);
  request.addParameter("client_secret", configuration_.clientSecret);
  request.addParameter("grant_type", "refresh_token");
  request.addParameter("refresh_token", refreshToken);
  request.contentTypeValue = "application/x-www-form-urlencoded";
  // Box has spent the stored token once it answers; the answer's token is the only one left,
  // so the transfer is neither cancelled nor cut at the wait.
  request.timeout = refreshTransferTimeout_;
  request.maxReplyBytes = 1 << 20;
  std::weak_ptr<Life> life = life_;
  request.execute([life, pending, accountID](std::expected<RestReply, Error> reply) {
    if (auto l = life.lock()) {
      std::lock_guard lock(l->mutex);
      if (l->provider) l->provider->processRefreshResponse(reply, *pending, accountID);
    }
    std::lock_guard lock(pending->mutex);
    pending->finished = true;
    pending->done.notify_all();
  });

  const auto deadline = std::chrono::steady_clock::now() + requestTimeout_;
  std::unique_lock lock(pending->mutex);
  while (!pending->finished && std::chrono::steady_clock::now() < deadline && !shouldStop())
    pending->done.wait_for(lock, kStopCheck);
  return {pending->accessToken, pending->answered, pending->transient, pending->retryAfter,
          pending->status};
}

void BoxProvider::processRefreshResponse(const std::expected<RestReply, Error>& reply,
                                         PendingRefresh& pending, const std::string& accountID) {
  if (!reply) return;  // nothing came back
  const auto fault = faultOfStatus(reply->status);
  {
    std::lock_guard lock(pending.mutex);
    pending.answered = true;
    pending.status = reply->status;
    pending.transient = fault == ReplyFault::transient;
    if (asksToWait(reply->status)) {
      if (const auto value = reply->header("Retry-After"))
        pending.retryAfter = retryAfterOf(*value, clock().now());
    }
  }
  // An error answer is no token, though every member of the token record is optional: read
  // as one, it would look like an answer that holds none, and its body is never saved.
  if (fault != ReplyFault::none) {
    analytics_->logDebugMessage(LogLevel::error, "Error processing box refresh token HTTP status " +
                                                     std::to_string(reply->status));
    return;
  }
  auto token = decodeBoxReply<BoxTokenResponse>(reply->body);
  if (!token) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing box refresh token " + token.error().message());
    reportServiceError(accountID, reply->body, reply->status, true);
    return;
  }
  if (token->accessToken) {
    std::lock_guard lock(pending.mutex);
    pending.accessToken = *token->accessToken;
  }
  if (token->refreshToken && !token->refreshToken->empty() &&
      keychain_->saveToken(std::string_view(*token->refreshToken), accountID) !=
          KeychainStatus::success) {
    // The old token is spent: without the new one the next crawl cannot sign in. A permission
    // alert would be held back until it recurs; the user must know now.
    analytics_->logDebugMessage(LogLevel::error, "Error saving box refresh token");
    alerts().raiseUserActionAlert(accountID, kProviderName);
  }
}

void BoxProvider::reportServiceError(const std::string& accountID, std::string_view body,
                                     long httpStatus, bool raiseAlert) {
  const auto envelope = decodeBoxReply<BoxErrorResponse>(body);
  if (!envelope || raiseAlert) analytics_->logMessage(LogLevel::error, "service_error");
  switch (boxErrorCode(httpStatus, body)) {
    case 401:
      // The status changes whether or not the user is told: the account window asks for a
      // new sign-in.
      if (auto id = Uuid::parse(accountID)) registry_->setServiceStatus(*id, 1);
      if (raiseAlert)
        alerts().raiseServiceAlert(accountID, kPermissionText, AlertType::permissionError,
                                   AlertUrgency::medium, 120);
      break;
    case 500:
    case 502:
    case 503:
    case 504:
      if (raiseAlert)
        alerts().raiseServiceAlert(accountID, kNetworkText, AlertType::networkError,
                                   AlertUrgency::low, 120);
      break;
    default:
      if (raiseAlert)
        alerts().raiseServiceAlert(accountID, kReadText, AlertType::readFailure, AlertUrgency::low,
                                   30);
      break;
  }
}

void BoxProvider::clearPermissionAlerts(const std::string& accountID) {
  postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::permissionError, accountID});
  alerts().recentAlertCount(accountID, AlertType::permissionError, 0, false);
}

Network::Request BoxProvider::passRequest(std::string path) const {
  auto request = networkTask_.request(std::move(path), RequestMethod::get);
  // A page or record is small: a generous whole-transfer limit bounds a server that keeps it
  // open, and the cap one that sends without end. Downloads drop the limit (downloadFile).
  request.timeout = requestTimeout_;
  request.maxReplyBytes = kListReplyMaxBytes;
  return request;
}

WaitedReply BoxProvider::passCall(const std::string& accountID,
                                  const std::function<Network::Request()>& make) {
  const auto stop = [this] { return shouldStop(); };
  auto reply = requestAndWait(make(), stop);
  if (reply.status() != 401 || refreshedInPass_) return reply;
  // A pass longer than the access token's life: one refresh, then the same request again.
  refreshedInPass_ = true;
  const auto refreshToken = keychain_->loadTextToken(accountID);
  if (!refreshToken) return reply;
  const auto refreshed = refreshAccessToken(accountID, *refreshToken);
  if (shouldStop()) {
    reply.stopped = true;
    return reply;
  }
  if (refreshed.accessToken.empty()) return reply;
  NetworkBuilder b = builder();
  b.authorizationKey = "Bearer " + refreshed.accessToken;
  networkTask_ = b.build();
  return requestAndWait(make(), stop);
}

void BoxProvider::alertFault(const std::string& accountID, const WaitedReply& reply) {
  if (!reply.reply || reply.timedOut) {
    alerts().raiseNetworkErrorAlert(accountID, kProviderName);
  } else {
    reportServiceError(accountID, reply.reply->body, reply.status(), true);
  }
}

void BoxProvider::endPassAfter(const std::string& accountID, const WaitedReply& reply) {
  passEnded_ = true;
  alertFault(accountID, reply);
  if (reply.reply && asksToWait(reply.status()))
    syncCrawler().holdOff(SyncCrawler::kDoc.name, accountID, retryAfterOf(reply, clock().now()));
}

}  // namespace quillfern::box
