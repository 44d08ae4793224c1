// One pass of the Box connector over every linked Box account: the first-pass preemption, the
// due rule, the token refresh, the walk over every folder, the downloads through the shared
// fetch loop, the index step, and the removal of files that are gone.
#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <unordered_set>

#include "connectors/box/BoxPendingFiles.h"
#include "connectors/box/BoxProvider.h"
#include "core/CrawlAgeWindow.h"
#include "core/EventPayloads.h"
#include "runtime/DateParsing.h"
#include "runtime/TextCleanup.h"
#include "runtime/UrlHelpers.h"
#include "sync/FirstPassTurn.h"
#include "sync/ItemIndexing.h"
#include "sync/ReplyFault.h"

namespace quillfern::box {

namespace {

constexpr const char* kCrawlingText = "Crawling Box account: ";
constexpr const char* kRefusedText = "Box refused the sign-in: sign in to the account again";
constexpr const char* kFields =
    "id,type,name,size,modified_at,item_status,shared_link,file_version";
constexpr std::uint64_t kMegabyte = 1'048'576;

// The extension of a file name as a file address gives it, lower-cased.
std::string extensionOf(const std::string& name) {
  auto extension = std::filesystem::path(name).extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

std::string sourceKey(const std::string& accountID) {
  return std::string(BoxProvider::kProviderName) + ":" + accountID + ":doc";
}

}  // namespace

struct BoxProvider::WalkState {
  std::deque<std::string> pendingFolders;
  std::unordered_set<std::string> seenFolders;  // a folder reached twice is listed once
  std::string folder;
  std::unordered_set<std::string> itemsSeen;  // of the folder being listed
  bool repeated = false;                      // the folder gave a page it had given before
  bool result = true;
};

std::uint64_t BoxProvider::maxFileBytes() const {
  auto megabytes = settings_.getInt("maxFileSize").value_or(0);
  if (megabytes <= 0) megabytes = kDefaultMaxFileSizeMB;
  // 64 bits: 4096 MB and more do not wrap to a small limit.
  const auto mb = static_cast<std::uint64_t>(megabytes);
  return mb > UINT64_MAX / kMegabyte ? UINT64_MAX : mb * kMegabyte;
}

int BoxProvider::failingPasses(const std::string& accountID, const std::string& fileID) const {
  return fetchLoop_.failingPasses(sourceKey(accountID), fileID);
}

bool BoxProvider::sourceShouldStop() const {
  return shouldStop() || (newAccountArrived() && !initialCrawlPending_);
}

void BoxProvider::crawlPass() {
  const auto accounts = registry_->serviceIDsWithCode(kServiceCode);
  for (const auto& accountID : accounts) {
    if (shouldStop()) return;
    const auto turn = firstPassTurn(*registry_, accountID);
    if (turn.waits) continue;
    const auto& service = turn.service;

    const auto read = readPassToken(*keychain_, accountID);
    // The keyring away: the accounts after this one would meet it too.
    if (read.keyringAway) return;
    if (!read.token) continue;
    const auto& refreshToken = read.token;
    if (!syncCrawler().isCrawlDue(SyncCrawler::kDoc.name, accountID)) continue;
    const std::string displayName = service ? service->serviceDisplayName : std::string();

    currentlyCrawlingID_ = Uuid::parse(accountID);
    const auto refreshed = refreshAccessToken(accountID, *refreshToken);
    // A pause or a removal cut the wait short: nobody refused anything.
    if (shouldStop()) return;
    if (refreshed.accessToken.empty()) {
      // Box failing for the moment, or nothing at all: the network alert, and the accounts
      // after this one wait for the next run, since they would meet the same.
      if (!refreshed.answered || refreshed.transient) {
        alerts().raiseNetworkErrorAlert(accountID, kProviderName);
        if (asksToWait(refreshed.status))
          syncCrawler().holdOff(SyncCrawler::kDoc.name, accountID, refreshed.retryAfter);
        return;
      }
      // A refusal concerns this account alone.
      alerts().raiseServiceAlert(accountID, kRefusedText, AlertType::permissionError,
                                 AlertUrgency::informational, 0);
      continue;
    }
    crawlAccount(accountID, refreshed.accessToken, displayName);
  }
}

void BoxProvider::crawlAccount(const std::string& accountID, const std::string& accessToken,
                               const std::string& displayName) {
  if (currentlyCrawlingID_) registry_->setServiceStatus(*currentlyCrawlingID_, 0);
  registry_->recordServiceCrawlTime(accountID, true,
                                    static_cast<std::int32_t>(clock().nowSeconds()), true);
  beginAccountPass();
  initialCrawlPending_ = registry_->isInitialCrawlPending(accountID);
  purgeMarkedRecords(accountID);

  NetworkBuilder b = builder();
  b.authorizationKey = "Bearer " + accessToken;
  networkTask_ = b.build();
  alerts().raiseServiceAlert(accountID, kCrawlingText + displayName, AlertType::wip,
                             AlertUrgency::informational, 0);
  syncCrawler().stamp(SyncCrawler::kDoc.name, accountID);
  fileIDs_.clear();
  listedSizes_.clear();
  refreshedInPass_ = false;
  passEnded_ = false;

  const bool listed = listFolderItems(accountID, initialCrawlPending_);
  bool complete = false;
  // After a fault of the moment no further request goes out: the files wait, pending.
  if (!shouldStop() && !passEnded_) {
    BoxPendingFiles pending(*store_, accountID, kPending);
    FetchLoop::Source source;
    source.key = sourceKey(accountID);
    source.account = accountID;
    source.nextPending = [&pending](const std::unordered_set<std::string>& tried) {
      return pending.next(tried);
    };
    source.fetchAhead = [this, accountID](const std::string& id) {
      return downloadFile(accountID, id);
    };
    source.prepare = embeddingAhead(llmHandler_);
    source.writeTogether = writingTogether(store_);
    source.aheadTogether = vectorsTogether(llmHandler_);
    source.markUnreadable = [this, accountID](const std::string& id) {
      analytics_->logDebugMessage(LogLevel::error,
                                  "Box file failed in three passes, marked unreadable");
      store_->setStatus(kProviderName, accountID, id, 0, kUnreadable);
    };
    source.shouldStop = [this] { return sourceShouldStop(); };
    source.stillPending = [this, accountID](const std::string& id) {
      auto row = store_->getBoxFile(accountID, id);
      return row && row->status == kPending;
    };
    source.onFetched = [this, accountID](const std::string&) { clearPermissionAlerts(accountID); };
    complete = fetchLoop_.run(source) == FetchLoopEnd::complete && listed;
  }
  // Vanished files are known only after a complete walk.
  if (listed) deleteRemovedFiles(accountID);
  fileIDs_.clear();
  listedSizes_.clear();

  if (initialCrawlPending_) {
    registry_->setInitialCrawlFinished(accountID, complete, false);
  } else {
    registry_->recordServiceCrawlTime(accountID, false,
                                      static_cast<std::int32_t>(clock().nowSeconds()), complete);
  }
  postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::wip, accountID});
}

bool BoxProvider::listFolderItems(const std::string& accountID, bool initialCrawl) {
  WalkState walk;
  fileIDs_.clear();
  const bool images = settings_.getBool("canCrawlImages").value_or(false);
  walk.pendingFolders.push_back("0");
  walk.seenFolders.insert("0");
  while (!walk.pendingFolders.empty()) {
    // A walk cut short saw only part of the files: it must not count as complete.
    if (shouldStop()) return false;
    walk.folder = std::move(walk.pendingFolders.front());
    walk.pendingFolders.pop_front();
    walk.itemsSeen.clear();
    walk.repeated = false;
    // Pages by offset: the offset is the page token, so an offset that comes back ends the
    // folder as endless, as does a page of items the folder already showed.
    const auto end = PagedListing::run(
        [&](const std::string& token) -> ListingPage {
          const std::int64_t offset = token.empty() ? 0 : std::stoll(token);
          const std::string path =
              "/2.0/folders/" + percentEncode(walk.folder) + "/items?fields=" + kFields +
              "&limit=" + std::to_string(kPageSize) + "&offset=" + std::to_string(offset);
          const auto reply = passCall(accountID, [&] { return passRequest(path); });
          return processFolderItems(reply, walk, offset, initialCrawl, images, accountID);
        },
        [this] { return shouldStop(); });
    switch (end) {
      case ListingEnd::complete:
        continue;
      case ListingEnd::stopped:
        return false;
      case ListingEnd::timedOut:
        alerts().raiseNetworkErrorAlert(accountID, kProviderName);
        passEnded_ = true;
        return false;
      case ListingEnd::endless:
        walk.repeated = true;
        break;
      case ListingEnd::failed:
        break;
    }
    if (walk.repeated) {
      analytics_->logDebugMessage(LogLevel::error,
                                  "Error processing box files list: the folder repeats itself");
      reportServiceError(accountID, "", 0, true);
    }
    walk.result = false;
    // A refused folder leaves the others to list; a fault of the moment ends the walk.
    if (passEnded_) return false;
  }
  return walk.result;
}

ListingPage BoxProvider::processFolderItems(const WaitedReply& reply, WalkState& walk,
                                            std::int64_t offset, bool initialCrawl,
                                            bool canCrawlImages, const std::string& accountID) {
  if (reply.stopped) return {PageRead::stopped, {}};
  if (reply.timedOut) return {PageRead::timedOut, {}};
  const auto fault = faultOf(reply);
  if (fault == ReplyFault::transient || fault == ReplyFault::unauthorized) {
    analytics_->logDebugMessage(LogLevel::error, "Error processing box files list HTTP status " +
                                                     std::to_string(reply.status()));
    endPassAfter(accountID, reply);
    return {PageRead::failed, {}};
  }
  // Only a 200 answer with its list is a page: an error body read as an all-optional page, or
  // a page without `entries`, would look like an empty folder.
  std::optional<BoxItemResponses> page;
  std::string problem = fault == ReplyFault::tooLarge
                            ? std::string("a reply over the size limit")
                            : "HTTP status " + std::to_string(reply.status());
  if (reply.reply && reply.status() == 200) {
    auto decoded = decodeBoxReply<BoxItemResponses>(reply.reply->body);
    if (!decoded) {
      problem = decoded.error().message();
    } else if (!decoded->entries) {
      problem = "a page without entries";
    } else {
      page = std::move(*decoded);
    }
  }
  if (!page) {
    analytics_->logDebugMessage(LogLevel::error, "Error processing box files list " + problem);
    reportServiceError(accountID, reply.reply ? std::string_view(reply.reply->body) : "",
                       reply.status(), true);
    return {PageRead::failed, {}};
  }

  const auto& entries = *page->entries;
  ListingPage read{PageRead::page, {}};
  bool anyNew = entries.empty();
  for (const auto& item : entries) {
    read.itemIds.push_back(item.id);
    if (walk.itemsSeen.insert(item.id).second) anyNew = true;
  }
  // A server that answers pages the folder already gave, whatever the offset, would be paged
  // up to its `total_count` for ever.
  if (!anyNew) {
    walk.repeated = true;
    return {PageRead::failed, {}};
  }
  for (const auto& item : entries) {
    const auto type = item.type.value_or("");
    if (type == "folder") {
      if (walk.seenFolders.insert(item.id).second) walk.pendingFolders.push_back(item.id);
    } else if (type == "file") {
      processFile(item, initialCrawl, canCrawlImages, accountID);
    }
  }
  const auto n = static_cast<std::int64_t>(entries.size());
  if (page->totalCount && offset + n < *page->totalCount) {
    if (n == 0) {
      // Asking again at the same offset would get the same empty page for ever.
      analytics_->logDebugMessage(LogLevel::error,
                                  "Error processing box files list: an empty page before the end");
      reportServiceError(accountID, "", 0, true);
      return {PageRead::failed, {}};
    }
    read.nextPageToken = std::to_string(offset + n);
  }
  return read;
}

void BoxProvider::processFile(const BoxItemResponse& item, bool initialCrawl, bool canCrawlImages,
                              const std::string& accountID) {
  // Box names the status only of items it has been asked about; unnamed, a listed file is live.
  if (item.itemStatus.value_or("active") != "active") return;
  const double modified = (item.modifiedAt ? parseRFC3339(*item.modifiedAt) : std::nullopt)
                              .value_or(static_cast<double>(clock().now()));
  if (!isWithinMaxCrawlAge(modified, false, std::nullopt, initialCrawl, settings_)) return;
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(item.size.value_or(0), 0));
  if (size > maxFileBytes()) return;
  if (!item.name || !parser_.isSupported(extensionOf(*item.name), canCrawlImages)) return;
  fileIDs_.push_back(item.id);
  if (item.size) listedSizes_[item.id] = size;

  const auto revision = item.revision();
  BoxFileEntry entry{item.id, accountID, *item.name, revision, kPending, modified, false};
  if (auto stored = store_->getBoxFile(accountID, item.id)) {
    if (stored->rev == revision && !stored->recrawl) return;
  }
  // The listed name: a changed file may have changed its type too. Its earlier text stays
  // searchable until the new one is stored.
  store_->upsertBoxFile(entry);
}

FetchedAhead BoxProvider::downloadFile(const std::string& accountID, const std::string& fileID) {
  auto entry = store_->getBoxFile(accountID, fileID);
  if (!entry || entry->status != kPending) return FetchOutcome::fetched;
  const auto limit = maxFileBytes();
  const auto reply = passCall(accountID, [&] {
    auto request = passRequest("/2.0/files/" + percentEncode(fileID) + "/content");
    // No whole-transfer limit: a large file on a slow but steady link takes what it takes; the
    // session's stall limit ends a transfer that stops moving, and the cap a body without end.
    request.timeout.reset();
    request.maxReplyBytes = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
    return request;
  });
  const auto listed = listedSizes_.find(fileID);
  switch (faultOf(reply)) {
    case ReplyFault::stopped:
      return FetchOutcome::stop;
    case ReplyFault::tooLarge:
      // The listing said it fits (larger files are never asked for): a body past the cap is a
      // fault of the moment, never the file's.
      analytics_->logDebugMessage(LogLevel::error, "Box file download over the listed size");
      if (!fetchLoop_.hasWaitingItems(accountID))
        alerts().raiseNetworkErrorAlert(accountID, kProviderName);
      return FetchOutcome::itemFault;
    case ReplyFault::transient:
      analytics_->logDebugMessage(LogLevel::error, "Error downloading box file HTTP status " +
                                                       std::to_string(reply.status()));
      // A fault of the moment on this download alone waits on the file's back-off, its alert
      // standing until the waiting files are through; only throttling or an outage of the
      // whole service ends the pass.
      if (!asksToWait(reply.status())) {
        if (!fetchLoop_.hasWaitingItems(accountID)) alertFault(accountID, reply);
        return FetchOutcome::itemFault;
      }
      endPassAfter(accountID, reply);
      return FetchOutcome::transient;
    case ReplyFault::unauthorized:
      // Refused after the pass's refresh: the token's fault, never the file's.
      reportServiceError(accountID, reply.reply->body, reply.status(), true);
      return FetchOutcome::unauthorized;
    case ReplyFault::refused:
    case ReplyFault::none:
      break;
  }
  // Any other answer (a refusal of the file, a 202 "not ready yet") is no content.
  if (reply.status() != 200) {
    analytics_->logDebugMessage(LogLevel::error, "Error downloading box file HTTP status " +
                                                     std::to_string(reply.status()));
    reportServiceError(accountID, reply.reply->body, reply.status(), true);
    return FetchOutcome::failed;
  }
  // A body cut short (or grown) under a matching length header is not the listed revision.
  if (listed != listedSizes_.end() && reply.reply->body.size() != listed->second) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Box file download of " + std::to_string(reply.reply->body.size()) +
                                    " bytes where the listing gave " +
                                    std::to_string(listed->second));
    if (!fetchLoop_.hasWaitingItems(accountID))
      alerts().raiseNetworkErrorAlert(accountID, kProviderName);
    return FetchOutcome::itemFault;
  }
  auto text = parser_.parse(reply.reply->body, extensionOf(entry->name));
  // Without the parser program the file stays pending, and the source stops.
  if (!text && text.error().notTheFilesFault()) return FetchOutcome::stop;
  if (!text) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing box file " + text.error().description());
    reportServiceError(accountID, reply.reply->body, reply.status(), true);
    return markUnreadable(std::move(*entry)) ? FetchOutcome::fetched : FetchOutcome::storeRefused;
  }
  entry->status = kIndexing;
  return indexFile(std::move(*entry), cleanText(*text));
}

bool BoxProvider::markUnreadable(BoxFileEntry entry) {
  entry.status = kUnreadable;
  return storeWithoutText(*store_, llmHandler_.get(), {entry.account, kTableID, 0, entry.id},
                          [&] { return store_->upsertBoxFile(entry); });
}

FetchedAhead BoxProvider::indexFile(BoxFileEntry entry, std::string text) {
  if (entry.status != kIndexing) return FetchOutcome::fetched;
  if (!store_->upsertBoxFile(entry)) return FetchOutcome::stop;
  IndexableDocument document;
  document.id = entry.id;
  document.account = entry.account;
  document.source = -1;
  document.table_id = kTableID;
  document.title = entry.name;
  document.timestamp = entry.modified;
  document.metadata.type = DocumentMetadataType::file;
  return deferIndexStep(store_, llmHandler_, encryptKey_, std::move(text), std::move(document),
                        {entry.account, kTableID, 0, entry.id},
                        [store = store_, account = entry.account, id = entry.id](IndexStep step) {
                          return storeStepStatus(*store, kProviderName, account, id, 0, step);
                        });
}

void BoxProvider::forgetFile(const std::string& accountID, const std::string& fileID) {
  dropPieceRows(*store_, llmHandler_.get(), store_->indexIdsForDocument(accountID, fileID, 0));
  store_->execute("DELETE FROM BoxFile WHERE id = ? AND account = ?", {fileID, accountID});
  // The keyword, piece-keyword and metadata rows of the file.
  store_->deleteKeywords(accountID, fileID, -1);
}

void BoxProvider::purgeMarkedRecords(const std::string& accountID) {
  if (shouldStop()) return;
  const auto ids = store_->queryStrings("SELECT id FROM BoxFile WHERE account = ? AND status = ?",
                                        {accountID, kIndexing});
  for (const auto& id : ids) forgetFile(accountID, id);
}

void BoxProvider::deleteRemovedFiles(const std::string& accountID) {
  // A walk that saw no passing file never empties the table.
  if (!shouldStop() && !fileIDs_.empty()) {
    const std::unordered_set<std::string> seen(fileIDs_.begin(), fileIDs_.end());
    const auto stored =
        store_->queryStrings("SELECT id FROM BoxFile WHERE account = ?", {accountID});
    for (const auto& id : stored)
      if (!seen.contains(id)) forgetFile(accountID, id);
    // Files of a table made again since, gone from the service before this listing.
    removeUnlistedItems(*store_, llmHandler_.get(), SourceTable::BoxFile, accountID,
                        [&](const std::string& id) { return seen.contains(id); });
  }
  fileIDs_.clear();
}

}  // namespace quillfern::box
