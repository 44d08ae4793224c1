// The two document sources (1 Drive, 2 Document) of a pass, crawled together: the Drive
// listing records new and changed files as pending rows of GoogleFile; each pending file is
// then exported (Google Docs, Sheets and Slides, read as JSON) or downloaded (stored files,
// parsed by extension) and indexed; files the listing no longer returns are removed.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "connectors/google/GoogleProvider.h"
#include "connectors/google/GoogleReplyFault.h"
#include "connectors/google/GoogleTime.h"
#include "connectors/google/GoogleUtils.h"
#include "core/CrawlAgeWindow.h"
#include "core/SourceTable.h"
#include "parsers/GoogleSheetsListParser.h"
#include "runtime/TextCleanup.h"
#include "runtime/UrlHelpers.h"
#include "sync/ItemIndexing.h"
#include "sync/PagedListing.h"

namespace quillfern::google {

namespace {

constexpr const char* kFields =
    "nextPageToken,files(id,name,size,mimeType,modifiedTime,ownedByMe,sharingUser,version,"
    "trashed,webViewLink)";
constexpr const char* kSheetMimeType = "application/vnd.google-apps.spreadsheet";
constexpr std::uint64_t kMegabyte = 1'048'576;

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A decimal whole number, or nothing.
std::optional<std::uint64_t> decimalSize(const std::optional<std::string>& size) {
  if (!size || size->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(size->data(), size->data() + size->size(), value);
  if (ec != std::errc() || end != size->data() + size->size()) return std::nullopt;
  return value;
}

}  // namespace

std::uint64_t GoogleProvider::maxFileBytes() const {
  auto megabytes = settings_.getInt("maxFileSize").value_or(0);
  if (megabytes <= 0) megabytes = kDefaultMaxFileSizeMB;
  // 64 bits: 4096 MB and more do not wrap to a small limit.
  const auto mb = static_cast<std::uint64_t>(megabytes);
  return mb > UINT64_MAX / kMegabyte ? UINT64_MAX : mb * kMegabyte;
}

std::string GoogleProvider::driveQuery(bool initialCrawlPending) const {
  const std::string folders = "mimeType != 'application/vnd.google-apps.folder'";
  // modifiedTime is UTC; a cut-off in the user's zone would be off by the zone's offset.
  const std::string date =
      formatUtc(crawlCutoffTimestamp(initialCrawlPending, settings_), "yyyy-MM-dd'T'HH:mm:ss");
  if (date.empty()) return folders;
  return "modifiedTime > '" + date + "' and " + folders;
}

bool GoogleProvider::listFiles(const std::string& accountID, bool initialCrawlPending) {
  const std::map<std::string, std::string> base{{"supportsAllDrives", "true"},
                                                {"includeItemsFromAllDrives", "true"},
                                                {"fields", kFields},
                                                {"orderBy", "modifiedTime"},
                                                {"trashed", "false"},
                                                {"pageSize", "500"},
                                                {"q", driveQuery(initialCrawlPending)}};
  const auto sources = registry_->configuredSourcesOfService(accountID);
  const bool images = settings_.getBool("canCrawlImages").value_or(false);
  const std::uint64_t limit = maxFileBytes();
  constexpr std::string_view kWhat = "files list";
  const auto hasSource = [&](std::int64_t s) {
    return std::find(sources.begin(), sources.end(), s) != sources.end();
  };

  const auto end = PagedListing::run(
      [&](const std::string& pageToken) -> ListingPage {
        auto parameters = base;
        if (!pageToken.empty()) parameters["pageToken"] = pageToken;
        const auto body =
            listingPageBody(accountID, kFilesPath, parameters, SyncCrawler::kDoc.name, kWhat);
        if (!body) return {body.error(), {}};
        auto page = decodeGoogleReply<GoogleFilesResponse>(*body);
        if (!page) return {notAPage(accountID, kWhat, page.error().message()), {}};
        // Drive always sends its list, empty or not: a page without one is no page.
        if (!page->files) return {notAPage(accountID, kWhat, "without files"), {}};
        ListingPage read{PageRead::page, page->nextPageToken.value_or("")};
        for (const auto& file : *page->files) {
          read.itemIds.push_back(file.id);
          if (file.trashed.value_or(false) || !file.mimeType) continue;
          const std::string& mimeType = *file.mimeType;
          std::int64_t source = 0;
          if (contains(parser_.supportedGFiles, mimeType)) {
            source = 2;
          } else {
            const auto extension = GoogleUtils::fileExtension(mimeType);
            if (contains(parser_.supportedImages, extension)) {
              if (!images) continue;
              source = 1;
            } else if (contains(parser_.supportedFiles, extension)) {
              source = 1;
            } else {
              continue;
            }
          }
          if (!hasSource(source)) continue;
          const auto size = decimalSize(file.size);
          if (size && *size > limit) continue;
          fileIDs_.push_back(file.id);
          if (size) listedSizes_[file.id] = *size;

          auto stored = store_->getGoogleFile(accountID, file.id);
          const auto changed = parseGoogleTime(file.modifiedTime.value_or(""));
          const double modified = changed  ? *changed
                                  : stored ? stored->modified
                                           : static_cast<double>(clock().now());
          GoogleFileEntry entry;
          entry.id = file.id;
          entry.account = accountID;
          entry.name = file.name.value_or("");
          entry.source = source;
          entry.mimeType = mimeType;
          entry.webLink = file.webViewLink.value_or("");
          entry.status = kPending;
          entry.modified = modified;
          entry.sharedBy = file.sharer();
          if (stored) {
            if (std::floor(stored->modified) == std::floor(modified) && !stored->recrawl) continue;
            // The earlier text stays searchable until the new one is stored, which replaces it.
            // A renamed or moved file shows under its new name, link and sharer; the source
            // and type it was recorded under stay.
            entry.source = stored->source;
            entry.mimeType = stored->mimeType;
          }
          store_->upsertGoogleFile(entry);
        }
        return read;
      },
      [this] { return shouldStop(); });
  endListing(accountID, end, kWhat);
  return end == ListingEnd::complete;
}

bool GoogleProvider::crawlDocuments(const std::string& accountID, bool initialCrawlPending) {
  fileIDs_.clear();
  listedSizes_.clear();
  transientInSource_ = false;
  const bool listed = listFiles(accountID, initialCrawlPending);
  // A fault of the moment ends the source's pass: nothing more goes out to it.
  if (transientInSource_) {
    fileIDs_.clear();
    return false;
  }
  auto source =
      pendingSource(accountID, 1, [&](const std::string& id) { return fetchFile(accountID, id); });
  // A file that failed in the first of two document crawls of a pass waits for the next pass.
  source.triedInPass = &filesTried_;
  source.continuesPass = documentsRunInPass_;
  documentsRunInPass_ = true;
  const auto end = fetchLoop_.run(source);
  // Vanished files are known only after a complete listing.
  if (!listed) return false;
  deleteRemovedFiles(accountID);
  return end == FetchLoopEnd::complete;
}

FetchedAhead GoogleProvider::fetchFile(const std::string& accountID, const std::string& fileID) {
  auto entry = store_->getGoogleFile(accountID, fileID);
  if (!entry || entry->status != kPending) return FetchOutcome::fetched;
  if (contains(parser_.supportedGFiles, entry->mimeType)) return fetchGoogleDoc(std::move(*entry));
  const auto extension = GoogleUtils::fileExtension(entry->mimeType);
  return downloadFile(std::move(*entry), extension);
}

WaitedReply GoogleProvider::exportRequest(const std::pair<std::string, std::string>& address) {
  NetworkBuilder b = builder();
  b.url = address.first;
  b.authorizationKey = "Bearer " + accessToken_;
  auto request = b.build().request(address.second, RequestMethod::get);
  asContent(request);
  return send(request);
}

bool GoogleProvider::markFileUnreadable(GoogleFileEntry entry) {
  entry.status = kUnreadable;
  return storeWithoutText(*store_, llmHandler_.get(),
                          {entry.account, code(SourceTable::GoogleFile), entry.source, entry.id},
                          [&] { return store_->upsertGoogleFile(entry); });
}

FetchOutcome GoogleProvider::contentFault(GoogleFileEntry& entry, const WaitedReply& reply,
                                          bool alertRefusal) {
  const auto fault = googleFaultOf(reply);
  if (fault == ReplyFault::tooLarge) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing google file: larger than the size limit");
    markFileUnreadable(entry);
    return FetchOutcome::fetched;
  }
  return failedItem(entry.account, reply, fault, SyncCrawler::kDoc.name, alertRefusal);
}

std::optional<FetchOutcome> GoogleProvider::wrongSizeDownload(const GoogleFileEntry& entry,
                                                              const WaitedReply& reply) {
  const auto listed = listedSizes_.find(entry.id);
  if (listed == listedSizes_.end()) return std::nullopt;
  const bool capped = googleFaultOf(reply) == ReplyFault::tooLarge;
  if (!capped && !(reply.succeeded() && reply.reply->body.size() != listed->second))
    return std::nullopt;
  // The listing said this file fits the limit: a body that passes it, or that is not the
  // listed size, was cut or garbled on the way and says nothing about the file.
  analytics_->logDebugMessage(
      LogLevel::error,
      capped ? std::string("Error fetching google file: a body over the size the listing gave")
             : "Error fetching google file: " + std::to_string(reply.reply->body.size()) +
                   " bytes where the listing gave " + std::to_string(listed->second));
  if (!fetchLoop_.hasWaitingItems(entry.account))
    raiseFailure(entry.account, GoogleFailure::network, true);
  return FetchOutcome::itemFault;
}

FetchedAhead GoogleProvider::fetchGoogleDoc(GoogleFileEntry entry) {
  const auto& account = entry.account;
  const auto address =
      GoogleUtils::exportURL(entry.mimeType, entry.id, std::nullopt, configuration_);
  if (address.first.empty() || address.second.empty()) return FetchOutcome::fetched;
  const auto reply = exportRequest(address);
  if (!reply.succeeded()) return contentFault(entry, reply, true);

  const auto unreadable = [&](const std::string& problem) {
    analytics_->logDebugMessage(LogLevel::error, "Error processing google doc " + problem);
    // An error envelope says what went wrong; anything else does not read and never will.
    if (envelopeFault(reply.reply->body)) return unreadableItem(account, reply.reply->body);
    reportServiceError(account, reply.status(), reply.reply->body, true);
    markFileUnreadable(entry);
    return FetchOutcome::stop;
  };

  if (entry.mimeType != kSheetMimeType) {
    auto text = parser_.parseGoogleFile(reply.reply->body, entry.mimeType);
    // Without the parser program the file stays pending, and the source stops.
    if (!text && text.error().notTheFilesFault()) return FetchOutcome::stop;
    if (!text) return unreadable(text.error().description());
    entry.status = kIndexing;
    return indexFile(std::move(entry), cleanText(*text));
  }

  auto sheets = GoogleSheetsListParser::decode(reply.reply->body);
  if (!sheets) return unreadable(sheets.error().description());
  const auto titles = sheets->sheetTitles();
  // Without a sheet there is nothing to read; the row stays pending and the loop gives it up.
  if (titles.empty()) return FetchOutcome::fetched;

  // The sheets are indexed as one text: an index step per sheet would replace the keyword
  // rows of the sheets before it.
  std::string text;
  for (const auto& title : titles) {
    const auto values =
        exportRequest(GoogleUtils::exportURL(entry.mimeType, entry.id, title, configuration_));
    const auto fault = googleFaultOf(values);
    if (fault == ReplyFault::refused || fault == ReplyFault::tooLarge) {
      // One sheet refused for good (or too large) costs only its own text.
      analytics_->logDebugMessage(LogLevel::error, "Error processing google sheet HTTP status " +
                                                       std::to_string(values.status()));
      continue;
    }
    // A fault of the moment, a refused token or a stop leaves the whole file pending.
    if (fault != ReplyFault::none)
      return failedItem(account, values, fault, SyncCrawler::kDoc.name, true);
    if (envelopeFault(values.reply->body) == ReplyFault::transient)
      return unreadableItem(account, values.reply->body);
    auto sheet = parser_.parseGoogleFile(values.reply->body, entry.mimeType);
    if (!sheet && sheet.error().notTheFilesFault()) return FetchOutcome::stop;
    if (!sheet) {
      // One sheet that cannot be read costs only its own text.
      analytics_->logDebugMessage(LogLevel::error,
                                  "Error processing google doc " + sheet.error().description());
      continue;
    }
    if (!sheet->empty()) text += (text.empty() ? "" : " ") + *sheet;
  }
  if (shouldStop()) return FetchOutcome::stop;
  entry.status = kIndexing;
  return indexFile(std::move(entry), cleanText(text));
}

FetchedAhead GoogleProvider::downloadFile(GoogleFileEntry entry, const std::string& extension) {
  const auto& account = entry.account;
  auto request = passRequest(std::string(kFilesPath) + "/" + percentEncode(entry.id) +
                             "?alt=media&source=downloadUrl");
  // A file listed without a size is read only up to the limit.
  asContent(request);
  const auto reply = send(request);
  if (auto wrong = wrongSizeDownload(entry, reply)) return *wrong;
  // A refusal of one download raises no alert of its own; the fault of the moment and a
  // refused token do.
  if (!reply.succeeded()) return contentFault(entry, reply, false);

  auto text = parser_.parse(reply.reply->body, extension);
  if (!text && text.error().notTheFilesFault()) return FetchOutcome::stop;
  if (!text) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing google file " + text.error().description());
    if (envelopeFault(reply.reply->body) == ReplyFault::transient)
      return unreadableItem(account, reply.reply->body);
    reportServiceError(account, reply.status(), reply.reply->body, false);
    markFileUnreadable(std::move(entry));
    return FetchOutcome::stop;
  }
  if (shouldStop()) return FetchOutcome::stop;
  entry.status = kIndexing;
  return indexFile(std::move(entry), cleanText(*text));
}

}  // namespace quillfern::google
