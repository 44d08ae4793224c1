// What the crawls of both Microsoft providers share: the blocking Graph request with the token
// of the account being crawled, and taking an item's index data apart.
#include "connectors/microsoft/MsalProvider.h"

namespace quillfern::microsoft {

namespace {

// A page of a listing (an attachments page carries whole files) must end somewhere; a page
// over it is a failed request.
constexpr std::size_t kPageCap = std::size_t{256} << 20;

}  // namespace

WaitedReply MsalProvider::graphGet(const std::string& path, bool plainTextBody) {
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

void MsalProvider::dropIndexData(const std::string& accountID, const std::string& itemID) {
  const auto ids = store_->indexIdsForDocument(accountID, itemID, 0);
  if (ids.empty()) return;
  if (llmHandler_ && !llmHandler_->shutdownInProgress.load()) {
    if (auto vectors = llmHandler_->embeddingsStore()) vectors->remove(ids);
  }
  for (const auto id : ids) {
    store_->execute("DELETE FROM Indexing WHERE id = ?", {static_cast<std::int64_t>(id)});
  }
  // The piece keyword rows through the store, so that their lookup rows go with them.
  IndexableDocument item;
  item.id = itemID;
  item.account = accountID;
  store_->deleteChunkKeywords(item);
}

}  // namespace quillfern::microsoft
