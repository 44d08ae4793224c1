// The Graph requests of the Microsoft crawl: one blocking GET per call with the account's
// token, and what a reply that is no usable record tells the user.
#include "connectors/microsoft/MicrosoftProvider.h"

namespace quillfern::microsoft {

namespace {

// A page of a listing (an attachments page carries whole files) must end somewhere; a page
// over it is a failed request.
constexpr std::size_t kPageCap = std::size_t{256} << 20;

}  // namespace

WaitedReply MicrosoftProvider::graphGet(const std::string& path, bool plainTextBody) {
  NetworkBuilder builder = session() ? NetworkBuilder(session()) : NetworkBuilder();
  builder.url = configuration().graphAddress;
  builder.authorizationKey = "Bearer " + graphToken_;
  auto request = builder.build().request(path, RequestMethod::get);
  if (plainTextBody) {
    request.valuesAdditional.push_back({{"Prefer", "outlook.body-content-type=\"text\""}});
  }
  request.timeout = configuration().requestTimeout;
  request.maxReplyBytes = kPageCap;
  return requestAndWait(request, [this] { return shouldStop(); });
}

void MicrosoftProvider::reportFailedReply(const std::string& accountID, const WaitedReply& reply) {
  if (!reply.reply) {
    alerts().raiseNetworkErrorAlert(accountID, kProviderName);
    return;
  }
  reportServiceError(accountID, reply.status(), reply.reply->body);
}

}  // namespace quillfern::microsoft
