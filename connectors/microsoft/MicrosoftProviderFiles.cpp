// The file source: the drives the user reaches in OneDrive and SharePoint, each walked folder
// by folder with its pages; new and changed files become pending rows of MicrosoftFile, each
// pending file is downloaded from the address its latest listing gave and indexed (the files of
// a page while the index still takes those of the pages before), and the files gone from a
// pass that walked every drive without a failed page are removed.
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <set>

#include "connectors/microsoft/MicrosoftProvider.h"
#include "connectors/microsoft/MicrosoftUtils.h"
#include "connectors/microsoft/PendingRows.h"
#include "core/CrawlAgeWindow.h"
#include "core/CrawlSizeLimit.h"
#include "runtime/DateParsing.h"
#include "runtime/TextCleanup.h"
#include "runtime/UrlHelpers.h"
#include "sync/ItemIndexing.h"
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

// The walk of every drive of a pass, read a page at a time: the fetch loop asks for the next
// page only once it has taken the files of the one before, so that the files are downloaded
// and indexed while the drives are still being walked rather than after the last page.
struct MicrosoftProvider::DriveWalk {
  bool firstPass = false;
  bool images = false;
  std::uint64_t sizeLimit = 0;
  std::vector<std::string> drives;  // in reply order
  std::size_t nextDrive = 0;
  std::string drive;              // being walked; empty before the first
  std::set<std::string> folders;  // of that drive, waiting to be walked
  std::set<std::string> walked;
  bool failedPage = false;              // in that drive
  std::optional<PagedListing> listing;  // of the folder being walked
  bool allDrives = true;  // every drive so far was read to its end without a failed page
  bool ended = false;
  // The files the pages read so far left pending, in listing order, not yet handed to the
  // fetch loop: at most a page of them.
  std::deque<std::string> pending;
};

bool MicrosoftProvider::crawlFiles(const std::string& accountID) {
  fileIDs_.clear();
  listedWithinCap_.clear();
  sourceHalted_ = false;
  auto drives = listDrives(accountID);
  // A list that could not be read, or whose request was abandoned for a pause or a removal, is
  // no listing: the source is not recorded as crawled.
  if (!drives) return false;
  if (drives->empty()) {
    // Nothing to walk: the source counts as crawled and no file goes.
    syncCrawler().stamp(SyncCrawler::kDoc.name, accountID);
    return true;
  }
  DriveWalk walk;
  walk.firstPass = initialCrawlPending_;
  walk.images = settings_.getBool("canCrawlImages").value_or(false);
  walk.sizeLimit = maxFileSizeBytes(settings_);
  walk.drives = std::move(*drives);

  PendingRows pending(*store_, "MicrosoftFile", accountID, kPending);
  FetchLoop::Source source;
  source.key = std::string(kProviderName) + ":" + accountID + ":doc";
  source.account = accountID;
  source.nextPending =
      [&](const std::unordered_set<std::string>& tried) -> std::optional<std::string> {
    for (;;) {
      while (!walk.pending.empty()) {
        std::string id = std::move(walk.pending.front());
        walk.pending.pop_front();
        if (!tried.contains(id)) return id;
      }
      if (!walkPage(accountID, walk)) break;
    }
    // A fault of the moment ended the walk: nothing more goes to the service in this pass.
    if (sourceHalted_) return std::nullopt;
    // Then the rows pending from earlier passes that this walk did not list (in a folder whose
    // page failed, say).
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
  // A loop that ended before the walk (failures in a row, a new account, a store that refuses
  // writes) leaves the rest of it to be listed: the deletions need every drive's files.
  while (walkPage(accountID, walk)) walk.pending.clear();
  const bool allDrives = walk.ended && walk.allDrives;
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
  const auto list = readList<MicrosoftDriveResponses>(accountID, reply, "drives list");
  if (!list) return std::nullopt;
  std::vector<std::string> drives;
  for (const auto& drive : *list->value) {
    // Graph lists the user's own drive a second time under a "b!" id.
    if (drive.id.starts_with("b!") && drive.driveType == "personal") continue;
    drives.push_back(drive.id);
  }
  return drives;
}

bool MicrosoftProvider::walkPage(const std::string& accountID, DriveWalk& walk) {
  if (walk.ended) return false;
  // A pause, a removal or a fault of the moment ends the walk: the queued folders and drives
  // wait for the next pass rather than go to a service that is throttling or down.
  if (shouldStop() || sourceHalted_) {
    walk.listing.reset();
    walk.allDrives = false;
    walk.ended = true;
    return false;
  }
  if (!walk.listing) {
    // Every drive is walked, even after one has failed.
    while (walk.folders.empty()) {
      if (!walk.drive.empty()) walk.allDrives = walk.allDrives && !walk.failedPage;
      if (walk.nextDrive == walk.drives.size()) {
        walk.ended = true;
        return false;
      }
      walk.drive = walk.drives[walk.nextDrive++];
      walk.folders = {"root"};
      walk.walked.clear();
      walk.failedPage = false;
    }
    std::string folder = *walk.folders.begin();
    walk.folders.erase(walk.folders.begin());
    // A folder is walked once, even when a listing names it again.
    walk.walked.insert(folder);
    walk.listing.emplace(
        [this, &accountID, &walk, folder = std::move(folder)](const std::string& next) {
          return readFolderPage(accountID, walk, folder, next);
        },
        [this] { return shouldStop(); });
  }
  const auto end = walk.listing->next();
  if (!end) return true;
  walk.listing.reset();
  endListing(accountID, *end, "microsoft files list");
  // The folder's remaining pages are dropped; the queued folders are still walked.
  if (*end != ListingEnd::complete) walk.failedPage = true;
  return true;
}

ListingPage MicrosoftProvider::readFolderPage(const std::string& accountID, DriveWalk& walk,
                                              const std::string& folder, const std::string& next) {
  const auto reply = graphGet(next.empty() ? childrenPath(walk.drive, folder) : next);
  // A time-out is asked again by the listing; its alert waits for the last try.
  const auto [outcome, page] =
      listingPage<MicrosoftItemResponses>(accountID, reply, SyncCrawler::kDoc.name, "files list");
  if (!page) return {outcome, {}};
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
    if (stored->status != kPending) return;
    if (item.downloadLink && *item.downloadLink != stored->downloadURL) {
      stored->downloadURL = *item.downloadLink;
      store_->upsertMicrosoftFile(*stored);
    }
    walk.pending.push_back(item.id);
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
  if (store_->upsertMicrosoftFile({item.id, accountID, item.name.value_or(""), mimeType,
                                   *item.downloadLink, item.webUrl.value_or(""), kPending,
                                   *modified, creatorOf(item), false}))
    walk.pending.push_back(item.id);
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
    // The earlier text goes with the revision that has none.
    const bool stored = storeWithoutText(*store_, llmHandler_.get(),
                                         {entry.account, kFileTable, 1, entry.id},
                                         [&] { return store_->upsertMicrosoftFile(entry); });
    return stored ? FetchOutcome::fetched : FetchOutcome::storeRefused;
  }
  entry.status = kIndexing;
  return indexFileAhead(entry, cleanText(*text));
}

}  // namespace quillfern::microsoft
