// The file source: the drives the user reaches in OneDrive and SharePoint, each walked folder
// by folder with its pages; new and changed files become pending rows of MicrosoftFile, each
// pending file is downloaded from the address its latest listing gave and indexed, and the
// files gone from a pass that walked every drive without a failed page are removed.
#include <cmath>
#include <functional>
#include <set>

#include "connectors/microsoft/MicrosoftProvider.h"
#include "connectors/microsoft/MicrosoftUtils.h"
#include "connectors/microsoft/PendingRows.h"
#include "core/CrawlAgeWindow.h"
#include "core/CrawlSizeLimit.h"
#include "runtime/DateParsing.h"
#include "runtime/TextCleanup.h"
#include "runtime/UrlHelpers.h"
#include "sync/PagedListing.h"

namespace quillfern::microsoft {

namespace {

constexpr const char* kDrivesPath = "/v1.0/me/drives?$select=id,driveType";
// Graph answers this query with its default item fields, the download address among them.
constexpr const char* kItemFields =
    "?id,size,name,lastModifiedDateTime,createdBy,file,folder,content.downloadUrl,webUrl";

std::string childrenPath(const std::string& driveID, const std::string& folderID) {
  return "/v1.0/drives/" + driveID + "/items/" + folderID + "/children" + kItemFields;
}

std::string creatorOf(const MicrosoftItemResponse& item) {
  if (!item.createdBy || !item.createdBy->user) return {};
  return item.createdBy->user->displayName.value_or("");
}

}  // namespace

struct MicrosoftProvider::DriveWalk {
  bool firstPass = false;
  bool images = false;
  std::uint64_t sizeLimit = 0;
  std::set<std::string> folders;  // waiting to be walked
  std::set<std::string> walked;
};

bool MicrosoftProvider::crawlFiles(const std::string& accountID) {
  fileIDs_.clear();
  listedWithinCap_.clear();
  sourceHalted_ = false;
  const auto drives = listDrives(accountID);
  // A list that could not be read, or whose request was abandoned for a pause or a removal, is
  // no listing: the source is not recorded as crawled.
  if (!drives) return false;
  if (drives->empty()) {
    // Nothing to walk: the source counts as crawled and no file goes.
    syncCrawler().stamp(SyncCrawler::kDoc.name, accountID);
    return true;
  }
  bool allDrives = true;
  for (const auto& drive : *drives) {
    // Every drive is walked, even after one has failed, unless a fault of the moment ended the
    // source's pass.
    if (sourceHalted_) {
      allDrives = false;
      break;
    }
    allDrives = listDriveItems(accountID, drive, initialCrawlPending_) && allDrives;
  }
  if (sourceHalted_) {
    fileIDs_.clear();
    return false;
  }

  PendingRows pending(*store_, "MicrosoftFile", accountID, kPending);
  FetchLoop::Source source;
  source.key = std::string(kProviderName) + ":" + accountID + ":doc";
  source.account = accountID;
  source.nextPending = [&](const std::unordered_set<std::string>& tried) {
    return pending.next(tried);
  };
  source.fetchAhead = [&](const std::string& id) -> FetchedAhead {
    auto row = store_->getMicrosoftFile(accountID, id);
    if (!row || row->status != kPending) return FetchOutcome::fetched;
    return downloadFile(std::move(*row));
  };
  source.prepare = embeddingAhead(llmHandler_);
  source.writeTogether = writingTogether(store_);
  source.aheadTogether = vectorsTogether(llmHandler_);
  source.markUnreadable = [&](const std::string& id) {
    store_->setStatus(kProviderName, accountID, id, 1, kUnreadable);
  };
  source.shouldStop = [this] { return !sourceMayGoOn(); };
  // A download reported handled must have moved its row on; one still pending would be taken
  // again for ever.
  source.stillPending = [&](const std::string& id) {
    auto row = store_->getMicrosoftFile(accountID, id);
    return row && row->status == kPending;
  };
  const auto end = fetchLoop_.run(source);
  if (allDrives) deleteRemoved(accountID, 1, fileIDs_);
  fileIDs_.clear();
  if (!allDrives || end != FetchLoopEnd::complete) return false;
  syncCrawler().stamp(SyncCrawler::kDoc.name, accountID);
  return true;
}

std::optional<std::vector<std::string>> MicrosoftProvider::listDrives(
    const std::string& accountID) {
  const auto reply = graphGet(kDrivesPath);
  if (reply.stopped) return std::nullopt;
  if (!reply.succeeded()) {
    failedReply(accountID, reply, SyncCrawler::kDoc.name);
    return std::nullopt;
  }
  auto list = decodeGraphReply<MicrosoftDriveResponses>(reply.reply->body);
  if (!list || !list->value) {
    analytics().logDebugMessage(
        LogLevel::error, "Error processing microsoft drives list " +
                             (list ? std::string("without its list") : list.error().message()));
    reportServiceError(accountID, reply.status(), reply.reply->body);
    return std::nullopt;
  }
  std::vector<std::string> drives;
  for (const auto& drive : *list->value) {
    // Graph lists the user's own drive a second time under a "b!" id.
    if (drive.id.starts_with("b!") && drive.driveType == "personal") continue;
    drives.push_back(drive.id);
  }
  return drives;
}

bool MicrosoftProvider::listDriveItems(const std::string& accountID, const std::string& driveID,
                                       bool firstPass) {
  if (shouldStop()) return false;
  DriveWalk walk;
  walk.firstPass = firstPass;
  walk.images = settings_.getBool("canCrawlImages").value_or(false);
  walk.sizeLimit = maxFileSizeBytes(settings_);
  walk.folders.insert("root");
  bool failedPage = false;
  // A fault of the moment ends the walk: the queued folders wait for the next pass rather than
  // go to a service that is throttling or down.
  while (!walk.folders.empty() && !shouldStop() && !sourceHalted_) {
    const std::string folder = *walk.folders.begin();
    walk.folders.erase(walk.folders.begin());
    // A folder is walked once, even when a listing names it again.
    walk.walked.insert(folder);
    const auto end = PagedListing::run(
        [&](const std::string& next) -> ListingPage {
          const auto reply = graphGet(next.empty() ? childrenPath(driveID, folder) : next);
          if (reply.stopped) return {PageRead::stopped, {}};
          // A time-out is asked again by the listing; its alert waits for the last try.
          if (reply.timedOut) return {PageRead::timedOut, {}};
          // An error reply is never a page: read as one, it would look like the folder's last.
          if (!reply.succeeded()) {
            failedReply(accountID, reply, SyncCrawler::kDoc.name);
            return {PageRead::failed, {}};
          }
          auto page = decodeGraphReply<MicrosoftItemResponses>(reply.reply->body);
          // Nor is a body without its list (an error under 200, "{}").
          if (!page || !page->value) {
            analytics().logDebugMessage(LogLevel::error, "Error processing microsoft files list " +
                                                             (page ? std::string("without its list")
                                                                   : page.error().message()));
            reportServiceError(accountID, reply.status(), reply.reply->body);
            return {PageRead::failed, {}};
          }
          ListingPage read{PageRead::page, {}};
          // The page's rows in one transaction rather than one each.
          const std::function<bool()> rows[] = {[&] {
            for (const auto& item : *page->value) {
              read.itemIds.push_back(item.id);
              processDriveItem(accountID, item, walk);
            }
            return true;
          }};
          store_->writeGroup(rows);
          // A next link without a path ends the folder.
          if (page->nextLink) read.nextPageToken = urlPathAndQuery(*page->nextLink).value_or("");
          return read;
        },
        [this] { return shouldStop(); });
    endListing(accountID, end, "microsoft files list");
    // The folder's remaining pages are dropped; the queued folders are still walked.
    if (end != ListingEnd::complete) failedPage = true;
  }
  return walk.folders.empty() && !failedPage;
}

void MicrosoftProvider::processDriveItem(const std::string& accountID,
                                         const MicrosoftItemResponse& item, DriveWalk& walk) {
  if (item.folder) {
    if (!walk.walked.contains(item.id)) walk.folders.insert(item.id);
    return;
  }
  const std::int64_t size = item.size.value_or(0);
  if (size < 0 || static_cast<std::uint64_t>(size) > walk.sizeLimit) return;
  // A file listed without its time keeps the one it was stored with, else it is dated now.
  std::optional<double> modified;
  if (item.lastModifiedDateTime) {
    modified = parseRFC3339(*item.lastModifiedDateTime);
  } else if (auto known = store_->getMicrosoftFile(accountID, item.id)) {
    modified = known->modified;
  } else {
    modified = static_cast<double>(clock().now());
  }
  if (!modified || !isWithinMaxCrawlAge(*modified, false, std::nullopt, walk.firstPass, settings_))
    return;
  const std::string mimeType = item.file ? item.file->mimeType.value_or("") : std::string();
  if (!parser_.isSupported(MicrosoftUtils::fileExtension(mimeType), walk.images)) return;
  fileIDs_.push_back(item.id);
  if (item.size) listedWithinCap_.insert(item.id);

  auto stored = store_->getMicrosoftFile(accountID, item.id);
  if (stored && std::floor(stored->modified) == std::floor(*modified) && !stored->recrawl) {
    // Download addresses expire: a file still waiting for its download takes the new one.
    if (stored->status == kPending && item.downloadLink &&
        *item.downloadLink != stored->downloadURL) {
      stored->downloadURL = *item.downloadLink;
      store_->upsertMicrosoftFile(*stored);
    }
    return;
  }
  // A changed file that can no longer be fetched keeps nothing; any other keeps its earlier
  // text searchable until the new one is stored, which replaces it. Name, type and addresses
  // come from this listing: a changed file is fetched from where it is now, under the name it
  // has now.
  if (!item.downloadLink) {
    if (stored) {
      dropIndexData(accountID, item.id);
      store_->deleteMicrosoftItem(accountID, item.id, 1);
    }
    return;
  }
  store_->upsertMicrosoftFile({item.id, accountID, item.name.value_or(""), mimeType,
                               *item.downloadLink, item.webUrl.value_or(""), kPending, *modified,
                               creatorOf(item), false});
}

FetchedAhead MicrosoftProvider::downloadFile(MicrosoftFileEntry entry) {
  // Without an address the row waits for the next listing to bring one.
  if (entry.downloadURL.empty()) return FetchOutcome::fetched;
  NetworkBuilder builder = session() ? NetworkBuilder(session()) : NetworkBuilder();
  builder.url = entry.downloadURL;
  // The address carries its own authorization; the Graph token is not sent to a host the
  // listing named.
  builder.authorizationKey.clear();
  auto request = builder.build().request("", RequestMethod::get);
  // No whole-transfer limit: a large file on a slow link takes as long as it takes, while the
  // session's stall limit still ends one that stops moving and the cap bounds its size.
  request.timeout.reset();
  request.maxReplyBytes = contentCap();
  const auto reply = requestAndWait(request, [this] { return shouldStop(); });
  const ReplyFault fault = faultOf(reply);
  if (fault == ReplyFault::stopped) return FetchOutcome::stop;
  if (fault == ReplyFault::none) {
    return processDownloadedFile(reply.reply->body, reply.status(), std::move(entry));
  }
  analytics().logDebugMessage(
      LogLevel::error,
      reply.reply ? "Error processing onedrive file HTTP status " + std::to_string(reply.status())
                  : "Error processing onedrive file " + reply.reply.error().description());
  // A refused address has expired (it carries a short-lived authorization of its own, not the
  // account's token): the row waits for the fresh one the next listing brings, and the
  // account's sign-in is not in question.
  if (fault == ReplyFault::unauthorized) return FetchOutcome::unauthorized;
  // The listing said this file fits the cap: a body that passes it was garbled on the way (an
  // endless body) and says nothing about the file, which waits on its back-off.
  const PastCap pastCap =
      listedWithinCap_.contains(entry.id) ? PastCap::misbehaved : PastCap::itemsSize;
  return itemReplyOutcome(entry.account, reply, SyncCrawler::kDoc.name, kPermissionExpiry,
                          fetchLoop_.hasWaitingItems(entry.account), pastCap);
}

FetchedAhead MicrosoftProvider::processDownloadedFile(const std::string& body, long status,
                                                      MicrosoftFileEntry entry) {
  auto text = parser_.parse(body, MicrosoftUtils::fileExtension(entry.mimeType));
  // Without the parser program the file stays pending, and the source stops.
  if (!text && text.error().notTheFilesFault()) return FetchOutcome::stop;
  if (!text) {
    analytics().logDebugMessage(LogLevel::error,
                                "Error processing onedrive file " + text.error().description());
    reportServiceError(entry.account, status, body);
    entry.status = kUnreadable;
    store_->upsertMicrosoftFile(entry);
    return FetchOutcome::fetched;
  }
  entry.status = kIndexing;
  return indexFileAhead(entry, cleanText(*text));
}

}  // namespace quillfern::microsoft
