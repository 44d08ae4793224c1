// The provider's side of talking to Google during a pass: the blocking requests, the token
// refresh, the classification of error replies and the alerts they raise.
#include "connectors/google/GoogleProvider.h"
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
  request.timeout = requestTimeout_;
  return request;
}

WaitedReply GoogleProvider::waitFor(const Network::Request& request) const {
  return requestAndWait(request, [this] { return shouldStop(); });
}

std::expected<std::string, PageRead> GoogleProvider::listingPageBody(
    const std::string& accountID, std::string path,
    const std::map<std::string, std::string>& parameters, std::string_view what) const {
  auto request = passRequest(std::move(path));
  request.addParameters(parameters);
  const auto reply = waitFor(request);
  if (reply.stopped) return std::unexpected(PageRead::stopped);
  if (reply.timedOut) return std::unexpected(PageRead::timedOut);
  if (!reply.reply) {
    logRequestErrorAndAlert(alerts(), reply.reply.error(), accountID, kProviderName);
    return std::unexpected(PageRead::failed);
  }
  if (!reply.succeeded()) {
    analytics_->logDebugMessage(LogLevel::error, "Error processing google " + std::string(what) +
                                                     " HTTP status " +
                                                     std::to_string(reply.status()));
    return std::unexpected(PageRead::failed);
  }
  return reply.reply->body;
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
  const auto reply = waitFor(request);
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
      reportServiceError(accountID, body, true);
    }
    return {{}, true};
  }
  // A failed save keeps the old token, which the next refresh tries again.
  if (token->refreshToken && !token->refreshToken->empty())
    keychain_->saveToken(std::string_view(*token->refreshToken), accountID);
  return {token->accessToken, true};
}

void GoogleProvider::reportServiceError(const std::string& accountID, std::string_view body,
                                        bool raiseAlert) {
  const auto envelope = decodeGoogleReply<GoogleErrorResponse>(body);
  if (!envelope || raiseAlert) analytics_->logMessage(LogLevel::error, "service_error");
  raiseFailure(accountID, classifyGoogleError(body), raiseAlert);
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

FetchOutcome GoogleProvider::failedReply(const std::string& accountID, const WaitedReply& reply,
                                         bool raiseAlert) {
  if (reply.stopped) return FetchOutcome::stop;
  if (!reply.reply) {
    alerts().raiseNetworkErrorAlert(accountID, kProviderName);
    return FetchOutcome::failed;
  }
  reportServiceError(accountID, reply.reply->body, raiseAlert);
  return reply.status() == 401 ? FetchOutcome::unauthorized : FetchOutcome::failed;
}

}  // namespace quillfern::google
