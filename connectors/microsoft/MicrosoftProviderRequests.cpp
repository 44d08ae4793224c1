// What a Graph reply of the Microsoft crawl that is no usable record tells the user.
#include "connectors/microsoft/MicrosoftProvider.h"

namespace quillfern::microsoft {

void MicrosoftProvider::reportFailedReply(const std::string& accountID, const WaitedReply& reply) {
  if (!reply.reply) {
    alerts().raiseNetworkErrorAlert(accountID, kProviderName);
    return;
  }
  reportServiceError(accountID, reply.status(), reply.reply->body);
}

}  // namespace quillfern::microsoft
