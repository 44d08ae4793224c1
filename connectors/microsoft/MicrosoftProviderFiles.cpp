// The file source: the drives the user reaches in OneDrive and SharePoint, each walked folder
// by folder with its pages; new and changed files become pending rows of MicrosoftFile, each
// pending file is downloaded from the address its latest listing gave and indexed, and the
// files gone from a pass that walked every drive without a failed page are removed.
#include <climits>
#include <cmath>
#include <set>

#include "connectors/google/GoogleProvider.h"
#include "connectors/microsoft/MicrosoftProvider.h"
#include "connectors/microsoft/MicrosoftUtils.h"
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
  const auto drives = listDrives(accountID);
  if (!drives || drives->empty()) {
    // Nothing to walk: the source counts as crawled and no file goes. A list that could not
    // be read still leaves the pass unfinished.
    syncCrawler().stamp(SyncCrawler::kDoc.name, accountID);
    return drives.has_value();
  }
  bool allDrives = true;
  for (const auto& drive : *drives) {
    // Every drive is walked, even after one has failed.
    allDrives = listDriveItems(accountID, drive, initialCrawlPending_) && allDrives;
  }

  FetchLoop::Source source;
  source.key = std::string(kProviderName) + ":" + accountID + ":doc";
  source.nextPending =
      [&](const std::unordered_set<std::string>& tried) -> std::optional<std::string> {
    for (auto& id : store_->queryStrings(
             "SELECT id FROM MicrosoftFile WHERE account = ? AND status = ? ORDER BY id",
             {accountID, static_cast<std::int64_t>(kPending)})) {
      if (!tried.contains(id)) return id;
    }
    return std::nullopt;
  };
  source.fetch = [&](const std::string& id) {
    auto row = store_->getMicrosoftFile(accountID, id);
    if (!row || row->status != kPending) return FetchOutcome::fetched;
    return downloadFile(std::move(*row));
  };
  source.markUnreadable = [&](const std::string& id) {
    store_->setStatus(kProviderName, accountID, id, 1, kUnreadable);
  };
  source.shouldStop = [this] { return !sourceMayGoOn(); };
  // A download that failed leaves its row pending and ends the loop; the pass bound of the
  // loop then gives a file that fails in every pass up.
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
  if (!reply.reply) {
    google::logRequestErrorAndAlert(alerts(), reply.reply.error(), accountID, kProviderName);
    return std::nullopt;
  }
  if (!reply.succeeded()) {
    reportServiceError(accountID, reply.status(), reply.reply->body);
    return std::nullopt;
  }
  auto list = decodeGraphReply<MicrosoftDriveResponses>(reply.reply->body);
  if (!list) {
    analytics().logDebugMessage(LogLevel::error,
                                "Error processing microsoft drives list " + list.error().message());
    reportServiceError(accountID, reply.status(), reply.reply->body);
    return std::nullopt;
  }
  std::vector<std::string> drives;
  for (const auto& drive : list->value.value_or(std::vector<MicrosoftDriveResponse>{})) {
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
  while (!walk.folders.empty() && !shouldStop()) {
    const std::string folder = *walk.folders.begin();
    walk.folders.erase(walk.folders.begin());
    // A folder is walked once, even when a listing names it again.
    walk.walked.insert(folder);
    const auto end = PagedListing::run(
        [&](const std::string& next) -> ListingPage {
          const auto reply = graphGet(next.empty() ? childrenPath(driveID, folder) : next);
          if (reply.stopped) return {PageRead::stopped, {}};
          if (!reply.reply) {
            if (reply.timedOut) return {PageRead::timedOut, {}};
            google::logRequestErrorAndAlert(alerts(), reply.reply.error(), accountID,
                                            kProviderName);
            return {PageRead::failed, {}};
          }
          // An error reply is never a page: read as one, it would look like the folder's last.
          if (!reply.succeeded()) {
            reportServiceError(accountID, reply.status(), reply.reply->body);
            return {PageRead::failed, {}};
          }
          auto page = decodeGraphReply<MicrosoftItemResponses>(reply.reply->body);
          if (!page) {
            analytics().logDebugMessage(
                LogLevel::error, "Error processing microsoft files list " + page.error().message());
            reportServiceError(accountID, reply.status(), reply.reply->body);
            return {PageRead::failed, {}};
          }
          if (!page->value) return {PageRead::failed, {}};
          for (const auto& item : *page->value) processDriveItem(accountID, item, walk);
          // A next link without a path ends the folder.
          std::string nextPath;
          if (page->nextLink) nextPath = urlPathAndQuery(*page->nextLink).value_or("");
          return {PageRead::page, nextPath};
        },
        [this] { return shouldStop(); });
    if (end == ListingEnd::timedOut) {
      google::logRequestErrorAndAlert(alerts(), Error::network_error("time-out"), accountID,
                                      kProviderName);
    }
    if (end == ListingEnd::endless) {
      analytics().logDebugMessage(LogLevel::error,
                                  "Error processing microsoft files list: a next link came back");
    }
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
  if (item.size < 0 || static_cast<std::uint64_t>(item.size) > walk.sizeLimit) return;
  const auto modified = parseRFC3339(item.lastModifiedDateTime);
  if (!modified || !isWithinMaxCrawlAge(*modified, false, std::nullopt, walk.firstPass, settings_))
    return;
  const std::string mimeType = item.file ? item.file->mimeType : std::string();
  if (!parser_.isSupported(MicrosoftUtils::fileExtension(mimeType), walk.images)) return;
  fileIDs_.push_back(item.id);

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
  if (stored) {
    dropIndexData(accountID, item.id);
    store_->deleteMicrosoftItem(accountID, item.id, 1);
  }
  // Name, type and addresses come from this listing: a changed file is fetched from where it
  // is now, under the name it has now.
  if (!item.downloadLink) return;
  store_->upsertMicrosoftFile({item.id, accountID, item.name, mimeType, *item.downloadLink,
                               item.webUrl.value_or(""), kPending, *modified, creatorOf(item),
                               false});
}

FetchOutcome MicrosoftProvider::downloadFile(MicrosoftFileEntry entry) {
  // Without an address the row waits for the next listing to bring one.
  if (entry.downloadURL.empty()) return FetchOutcome::fetched;
  NetworkBuilder builder = session() ? NetworkBuilder(session()) : NetworkBuilder();
  builder.url = entry.downloadURL;
  // The address carries its own authorization; the Graph token is not sent to a host the
  // listing named.
  builder.authorizationKey.clear();
  auto request = builder.build().request("", RequestMethod::get);
  request.timeout = configuration().requestTimeout;
  request.maxReplyBytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(maxFileSizeBytes(settings_), SIZE_MAX));
  const auto reply = requestAndWait(request, [this] { return shouldStop(); });
  if (reply.stopped) return FetchOutcome::stop;

  const auto markUnreadable = [&] {
    entry.status = kUnreadable;
    store_->upsertMicrosoftFile(entry);
    return FetchOutcome::fetched;
  };
  if (!reply.reply) {
    if (reply.reply.error().code() == Error::Code::capped) {
      analytics().logDebugMessage(LogLevel::error,
                                  "Error processing onedrive file: larger than the size limit");
      return markUnreadable();
    }
    alerts().raiseNetworkErrorAlert(entry.account, kProviderName);
    return FetchOutcome::fetched;  // still pending
  }
  const long status = reply.status();
  if (status >= 400) {
    analytics().logDebugMessage(
        LogLevel::error, "Error processing onedrive file HTTP status " + std::to_string(status));
    // An address that expired (401, 403) or a host that is busy or down: the row waits, and
    // the next listing brings a fresh address. Any other error page is the file's answer.
    if (status == 401 || status == 403 || status == 429 || status >= 500) {
      return FetchOutcome::fetched;
    }
    return markUnreadable();
  }
  return processDownloadedFile(reply.reply->body, status, std::move(entry));
}

FetchOutcome MicrosoftProvider::processDownloadedFile(const std::string& body, long status,
                                                      MicrosoftFileEntry entry) {
  auto text = parser_.parse(body, MicrosoftUtils::fileExtension(entry.mimeType));
  // Without the parser program the file stays pending, and the source stops.
  if (!text && text.error().code == ParseErrorCode::workerMissing) return FetchOutcome::stop;
  if (!text) {
    analytics().logDebugMessage(LogLevel::error,
                                "Error processing onedrive file " + text.error().description());
    reportServiceError(entry.account, status, body);
    entry.status = kUnreadable;
    store_->upsertMicrosoftFile(entry);
    return FetchOutcome::fetched;
  }
  entry.status = kIndexing;
  return indexFile(entry, cleanText(*text));
}

}  // namespace quillfern::microsoft
