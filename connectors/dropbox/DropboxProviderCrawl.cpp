// One pass of the Dropbox connector over every linked Dropbox account, on the crawler task: the
// first-pass preemption, the due rule, the registry's bookkeeping and the "Retrieving" notice
// around the listing; the listing itself page by page, each kept file downloaded and indexed
// before the next entry; and the removal of what the listing no longer shows.
#include <algorithm>
#include <unordered_set>

#include "connectors/dropbox/DropboxProvider.h"
#include "core/CrawlAgeWindow.h"
#include "core/EventPayloads.h"
#include "runtime/DateParsing.h"
#include "runtime/TextCleanup.h"
#include "sync/FirstPassTurn.h"
#include "sync/ItemIndexing.h"
#include "sync/PagedListing.h"
#include "sync/ReplyFault.h"

namespace quillfern::dropbox {

namespace {

constexpr const char* kRetrievingText = "Retrieving Dropbox files: ";
constexpr const char* kReadText = "System Error reading from Drobox";
constexpr const char* kPermissionText = "Permissions error reading from Dropbox";
constexpr const char* kNetworkText = "Network Error reading from Drobox";
constexpr std::uint64_t kMegabyte = 1'048'576;

// The lower-cased text after the name's last dot; "" without one.
std::string extensionOf(std::string_view name) {
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string out(name.substr(dot + 1));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

}  // namespace

// ---- Requests

Network::Request DropboxProvider::rpcRequest(const std::string& host, std::string path,
                                             const std::string& accessToken,
                                             std::string body) const {
  NetworkBuilder b = builder(host);
  b.authorizationKey = "Bearer " + accessToken;
  auto request = b.build().request(std::move(path), RequestMethod::post);
  request.bodyString = std::move(body);
  // Pages and records are small: a generous whole-transfer limit bounds a server that keeps
  // the reply open, the cap one that sends without end. Downloads drop the limit (fetchFile).
  request.timeout = requestTimeout_;
  request.maxReplyBytes = kListReplyMaxBytes;
  return request;
}

DropboxProvider::CallResult DropboxProvider::classify(WaitedReply waited) const {
  CallResult out{std::unexpected(DropboxCallError{DropboxErrorKind::reconnection, 0, "no reply"})};
  out.stopped = waited.stopped;
  out.timedOut = waited.timedOut;
  if (waited.stopped) {
    out.reply = std::unexpected(DropboxCallError{DropboxErrorKind::client, 0, "stopped"});
  } else if (!waited.reply) {
    out.capped = waited.reply.error().code() == Error::Code::capped;
    if (out.capped)
      out.reply = std::unexpected(DropboxCallError{DropboxErrorKind::client, 0, "over the cap"});
  } else if (waited.reply->status != 200) {
    // Whatever the body holds, an error reply is never a page or a file.
    if (asksToWait(waited.reply->status)) out.retryAfter = retryAfterOf(waited, clock().now());
    out.reply =
        std::unexpected(DropboxCallError::fromReply(waited.reply->status, waited.reply->body));
  } else {
    out.reply = std::move(*waited.reply);
  }
  return out;
}

DropboxProvider::CallResult DropboxProvider::call(const Call& make) {
  if (!tokens_) {
    return {std::unexpected(DropboxCallError{DropboxErrorKind::client, 0, "no tokens"})};
  }
  const auto stop = [this] { return shouldStop(); };
  auto result = classify(requestAndWait(make(tokens_->accessToken), stop));
  if (result.reply || result.reply.error().kind != DropboxErrorKind::authorization) return result;
  // An expired access token: one refresh, and the call once more.
  DropboxCallError refused;
  if (!refreshAccessToken(refused)) return {std::unexpected(refused)};
  return classify(requestAndWait(make(tokens_->accessToken), stop));
}

bool DropboxProvider::refreshAccessToken(DropboxCallError& error) {
  if (!tokens_ || tokens_->refreshToken.empty()) {
    error = {DropboxErrorKind::authorization, 401, "no refresh token"};
    return false;
  }
  auto request = builder().build().request(kTokenPath, RequestMethod::post);
  request.addParameter("grant_type", "refresh_token");
  request.addParameter("refresh_token", tokens_->refreshToken);
  request.addParameter("client_id", configuration_.appKey);
  request.contentTypeValue = "application/x-www-form-urlencoded";
  request.timeout = requestTimeout_;
  request.maxReplyBytes = kListReplyMaxBytes;
  auto result = classify(requestAndWait(request, [this] { return shouldStop(); }));
  if (!result.reply) {
    error = result.reply.error();
    // A refused grant (revoked, expired) means the account must be signed in again.
    if (error.status == 400) error.kind = DropboxErrorKind::authorization;
    return false;
  }
  auto token = decodeDropboxReply<DropboxTokenResponse>(result.reply->body);
  if (!token || token->accessToken.empty()) {
    error = {DropboxErrorKind::serialization, 200,
             token ? "no access token" : token.error().message()};
    return false;
  }
  tokens_->accessToken = token->accessToken;
  if (token->refreshToken && !token->refreshToken->empty())
    tokens_->refreshToken = *token->refreshToken;
  // A failed save keeps the old tokens, which the next pass refreshes again.
  tokens_->save(*keychain_, userID_);
  return true;
}

void DropboxProvider::reportServiceError(const std::string& accountID,
                                         const DropboxCallError& error) {
  switch (error.kind) {
    case DropboxErrorKind::internalServer:
      alerts().raiseServiceAlert(accountID, kReadText, AlertType::readFailure, AlertUrgency::low,
                                 300);
      break;
    case DropboxErrorKind::authorization:
    case DropboxErrorKind::access:
      permissionFailed_ = true;
      if (currentlyCrawlingID_) registry_->setServiceStatus(*currentlyCrawlingID_, 1);
      alerts().raiseServiceAlert(accountID, kPermissionText, AlertType::permissionError,
                                 AlertUrgency::medium, 0);
      break;
    case DropboxErrorKind::route:
    case DropboxErrorKind::reconnection:
      alerts().raiseServiceAlert(accountID, kNetworkText, AlertType::networkError,
                                 AlertUrgency::low, 120);
      break;
    case DropboxErrorKind::badInput:
    case DropboxErrorKind::rateLimit:
    case DropboxErrorKind::http:
    case DropboxErrorKind::serialization:
    case DropboxErrorKind::client:
      break;
  }
}

void DropboxProvider::reportListingFailure(const std::string& accountID, const CallResult& result) {
  const DropboxCallError error =
      result.reply ? DropboxCallError{DropboxErrorKind::serialization, 200, "not a page"}
                   : result.reply.error();
  reportServiceError(accountID, error);
  // Every failed listing is told: where the table raises nothing, a fault of the moment is the
  // network's and anything else a read failure.
  switch (error.kind) {
    case DropboxErrorKind::rateLimit:
      alerts().raiseServiceAlert(accountID, kNetworkText, AlertType::networkError,
                                 AlertUrgency::low, 120);
      break;
    case DropboxErrorKind::badInput:
    case DropboxErrorKind::http:
    case DropboxErrorKind::serialization:
    case DropboxErrorKind::client:
      if (error.isTransient()) {
        alerts().raiseServiceAlert(accountID, kNetworkText, AlertType::networkError,
                                   AlertUrgency::low, 120);
      } else {
        alerts().raiseServiceAlert(accountID, kReadText, AlertType::readFailure, AlertUrgency::low,
                                   300);
      }
      break;
    case DropboxErrorKind::internalServer:
    case DropboxErrorKind::authorization:
    case DropboxErrorKind::access:
    case DropboxErrorKind::route:
    case DropboxErrorKind::reconnection:
      break;
  }
  if (error.isTransient()) endPass(accountID, result);
}

void DropboxProvider::endPass(const std::string& accountID, const CallResult& result) {
  passEnded_ = true;
  const long status = result.reply ? 200 : result.reply.error().status;
  if (asksToWait(status))
    syncCrawler().holdOff(SyncCrawler::kDoc.name, accountID, result.retryAfter);
}

// ---- The pass

bool DropboxProvider::sourceShouldStop() const {
  return shouldStop() || (newAccountArrived() && !initialCrawlPending_);
}

std::uint64_t DropboxProvider::maxFileBytes() const {
  auto megabytes = settings_.getInt("maxFileSize").value_or(0);
  if (megabytes <= 0) megabytes = kDefaultMaxFileSizeMB;
  // 64 bits: 4096 MB and more do not wrap to a small limit.
  const auto mb = static_cast<std::uint64_t>(megabytes);
  return mb > UINT64_MAX / kMegabyte ? UINT64_MAX : mb * kMegabyte;
}

int DropboxProvider::failingPasses(const std::string& accountID, const std::string& fileID) const {
  return fetchLoop_.failingPasses(std::string(kProviderName) + ":" + accountID, fileID);
}

void DropboxProvider::crawlPass() {
  for (const auto& accountID : registry_->serviceIDsWithCode(kServiceCode)) {
    if (shouldStop()) return;
    const auto turn = firstPassTurn(*registry_, accountID);
    if (turn.waits) continue;
    const auto& service = turn.service;

    const auto read = readPassToken(*keychain_, accountID);
    // The keyring away: the accounts after this one would meet it too.
    if (read.keyringAway) return;
    if (!read.token) continue;
    const auto& userID = read.token;
    const std::string name = service ? service->serviceDisplayName : std::string();
    if (!syncCrawler().isCrawlDue(SyncCrawler::kDoc.name, accountID)) continue;

    // No tokens for the identifier: nothing is listed and the pass stays incomplete.
    userID_ = *userID;
    tokens_ = DropboxTokens::load(*keychain_, userID_);
    alerts().raiseServiceAlert(accountID, kRetrievingText + name, AlertType::wip,
                               AlertUrgency::informational, 0);
    registry_->recordServiceCrawlTime(accountID, true, 0, true);
    beginAccountPass();
    initialCrawlPending_ = registry_->isInitialCrawlPending(accountID);
    currentlyCrawlingID_ = Uuid::parse(accountID);
    syncCrawler().stamp(SyncCrawler::kDoc.name, accountID);
    permissionFailed_ = false;
    passEnded_ = false;

    const bool complete = listFiles(accountID, "", initialCrawlPending_);

    // After the last page and its downloads: only a listing that reached its end finishes a
    // first pass; later passes record their end whatever happened.
    if (initialCrawlPending_) {
      if (complete) registry_->setInitialCrawlFinished(accountID, true, false);
    } else {
      registry_->recordServiceCrawlTime(accountID, false, 0, true);
    }
    // A clean pass lifts an earlier "sign in again" status.
    if (complete && !permissionFailed_ && currentlyCrawlingID_)
      registry_->setServiceStatus(*currentlyCrawlingID_, 0);
    postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::wip, accountID});
    tokens_.reset();
    currentlyCrawlingID_.reset();
  }
}

bool DropboxProvider::listFiles(const std::string& accountID, const std::string& path,
                                bool firstPass) {
  fileIDs_.clear();
  purgeMarkedRecords(accountID);
  const bool images = settings_.getBool("canCrawlImages").value_or(false);
  if (!tokens_) return false;
  const std::uint64_t limit = maxFileBytes();

  // The listed file as its row at status 1, when it passes the filters.
  const auto keep = [&](const DropboxEntry& entry) -> std::optional<DropboxFileEntry> {
    if (!parser_.isSupported(extensionOf(entry.name), images)) return std::nullopt;
    if (entry.tag != DropboxEntry::Tag::file) return std::nullopt;
    const auto modified = parseISODate(entry.clientModified);
    const double seconds = modified ? static_cast<double>(modified->time_since_epoch().count()) : 0;
    if (!modified || !isWithinMaxCrawlAge(seconds, false, std::nullopt, firstPass, settings_))
      return std::nullopt;
    if (entry.size > limit) return std::nullopt;
    return DropboxFileEntry{entry.id, accountID, entry.pathLower.value_or(""), entry.rev, kPending,
                            seconds,  false};
  };

  bool downloadsFailed = false;
  const auto end = PagedListing::run(
      [&](const std::string& cursor) -> ListingPage {
        const bool first = cursor.empty();
        const Json body = first ? Json{{"path", path},
                                       {"recursive", true},
                                       {"include_media_info", false},
                                       {"include_deleted", false},
                                       {"include_has_explicit_shared_members", false},
                                       {"include_mounted_folders", true},
                                       {"include_non_downloadable_files", false}}
                                : Json{{"cursor", cursor}};
        auto result = call([&](const std::string& token) {
          return rpcRequest(configuration_.apiHost, first ? kListFolderPath : kContinuePath, token,
                            jsonText(body));
        });
        if (result.stopped) return {PageRead::stopped, {}};
        if (result.timedOut) return {PageRead::timedOut, {}};
        if (!result.reply) {
          analytics_->logDebugMessage(LogLevel::error,
                                      "Error listing dropbox files " + result.reply.error().text());
          reportListingFailure(accountID, result);
          return {PageRead::failed, {}};
        }
        // A page holds its entries, its cursor and has_more, or it is no page at all.
        auto page = decodeDropboxReply<DropboxListFolderResponse>(result.reply->body);
        if (!page) {
          analytics_->logDebugMessage(LogLevel::error,
                                      "Error listing dropbox files " + page.error().message());
          reportListingFailure(accountID, result);
          return {PageRead::failed, {}};
        }
        std::vector<std::string> ids;
        ids.reserve(page->entries.size());
        for (const auto& entry : page->entries)
          ids.push_back(entry.id.empty() ? entry.pathLower.value_or(entry.name) : entry.id);

        // The page's entries in order; each kept file is fetched before the next entry.
        std::size_t next = 0;
        std::unordered_map<std::string, DropboxFileEntry> rows;
        std::unordered_map<std::string, std::uint64_t> sizes;
        FetchLoop::Source source;
        source.key = std::string(kProviderName) + ":" + accountID;
        source.account = accountID;
        // One run per page; the pages after the first are the same pass of the source.
        source.continuesPass = !first;
        source.nextPending =
            [&](const std::unordered_set<std::string>& done) -> std::optional<std::string> {
          while (next < page->entries.size()) {
            if (sourceShouldStop()) return std::nullopt;
            auto row = keep(page->entries[next++]);
            if (!row) continue;
            fileIDs_.push_back(row->id);
            if (done.contains(row->id)) continue;
            // A changed file keeps its earlier text until the new one is stored.
            if (auto stored = store_->getDropboxFile(accountID, row->id)) {
              if (stored->status != kPending && stored->rev == row->rev && !stored->recrawl)
                continue;
            }
            const std::string id = row->id;
            sizes[id] = page->entries[next - 1].size;
            rows[id] = std::move(*row);
            return id;
          }
          return std::nullopt;
        };
        source.fetchAhead = [&](const std::string& id) {
          return fetchFile(rows.at(id), sizes.at(id));
        };
        source.prepare = embeddingAhead(llmHandler_);
        source.writeTogether = writingTogether(store_);
        source.aheadTogether = vectorsTogether(llmHandler_);
        source.markUnreadable = [&](const std::string& id) {
          analytics_->logDebugMessage(LogLevel::error,
                                      "Dropbox file failed in three passes, marked unreadable");
          markUnreadable(rows.at(id));
        };
        source.shouldStop = [this] { return sourceShouldStop(); };
        const auto walked = fetchLoop_.run(source);
        if (walked == FetchLoopEnd::stopped || sourceShouldStop()) return {PageRead::stopped, {}};
        // Three downloads failed in a row, or one met a fault of the moment: the service is
        // failing, and the listing ends here.
        if (next < page->entries.size() || passEnded_) return {PageRead::failed, {}};
        if (walked == FetchLoopEnd::incomplete) downloadsFailed = true;
        return {PageRead::page, page->hasMore ? page->cursor : std::string(), std::move(ids)};
      },
      [this] { return sourceShouldStop(); });

  switch (end) {
    case ListingEnd::complete:
      deleteRemovedFiles(accountID);
      return !downloadsFailed;
    case ListingEnd::timedOut: {
      const DropboxCallError error{DropboxErrorKind::reconnection, 0, "time-out"};
      analytics_->logDebugMessage(LogLevel::error, "Error listing dropbox files " + error.text());
      reportServiceError(accountID, error);
      break;
    }
    case ListingEnd::endless:
      analytics_->logDebugMessage(LogLevel::error,
                                  "Error listing dropbox files: the listing repeats itself");
      alerts().raiseServiceAlert(accountID, kReadText, AlertType::readFailure, AlertUrgency::low,
                                 300);
      break;
    case ListingEnd::failed:
    case ListingEnd::stopped:
      break;
  }
  // An unfinished listing deletes nothing.
  fileIDs_.clear();
  return false;
}

FetchedAhead DropboxProvider::fetchFile(DropboxFileEntry row, std::uint64_t listedSize) {
  const std::uint64_t limit = maxFileBytes();
  // By revision: bytes uploaded or moved to the path since the listing are not this revision.
  // The argument travels in a header, so every character beyond ASCII is escaped.
  const std::string argument = Json{{"path", "rev:" + row.rev}}.dump(-1, ' ', true);
  auto result = call([&](const std::string& token) {
    auto request = rpcRequest(configuration_.contentHost, kDownloadPath, token, "");
    // No whole-transfer limit: a large file on a slow but steady link takes what it takes; the
    // session's stall limit ends a transfer that stops moving, the cap a body without end.
    request.timeout.reset();
    request.contentTypeValue = "application/octet-stream";
    request.valuesAdditional.push_back({{"Dropbox-API-Arg", argument}});
    request.maxReplyBytes = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
    return request;
  });
  if (result.stopped) return FetchOutcome::stop;
  // The listing said this revision fits the cap (larger ones are never asked for): a body
  // that passes it, or that is not the listed size, is a fault of the moment, not the file.
  if (result.capped || (result.reply && result.reply->body.size() != listedSize)) {
    analytics_->logDebugMessage(
        LogLevel::error,
        result.capped
            ? std::string("Error fetching dropbox file: a body over the "
                          "size the listing gave")
            : "Error fetching dropbox file: " + std::to_string(result.reply->body.size()) +
                  " bytes where the listing gave " + std::to_string(listedSize));
    if (!fetchLoop_.hasWaitingItems(row.account))
      alerts().raiseServiceAlert(row.account, kNetworkText, AlertType::networkError,
                                 AlertUrgency::low, 120);
    return FetchOutcome::itemFault;
  }
  if (!result.reply) {
    const auto& error = result.reply.error();
    analytics_->logDebugMessage(LogLevel::error, "Error fetching dropbox file " + error.text());
    // A fault of the moment on this download alone waits on the file's back-off, its alert
    // standing until the waiting files are through; only throttling or an outage of the whole
    // service ends the pass.
    if (error.isTransient() && !asksToWait(error.status)) {
      if (!fetchLoop_.hasWaitingItems(row.account)) {
        reportServiceError(row.account, error);
        if (error.kind == DropboxErrorKind::http)
          alerts().raiseServiceAlert(row.account, kNetworkText, AlertType::networkError,
                                     AlertUrgency::low, 120);
      }
      return FetchOutcome::itemFault;
    }
    reportServiceError(row.account, error);
    switch (error.kind) {
      case DropboxErrorKind::authorization:
        return FetchOutcome::unauthorized;
      // Dropbox's route errors name the file's own state (path/not_found, unsupported_file):
      // a refusal of the file, not a conflict of the moment.
      case DropboxErrorKind::route:
      case DropboxErrorKind::access:
      case DropboxErrorKind::badInput:
        return FetchOutcome::failed;
      case DropboxErrorKind::rateLimit:
        alerts().raiseServiceAlert(row.account, kNetworkText, AlertType::networkError,
                                   AlertUrgency::low, 120);
        endPass(row.account, result);
        return FetchOutcome::transient;
      case DropboxErrorKind::internalServer:
      case DropboxErrorKind::reconnection:
        endPass(row.account, result);
        return FetchOutcome::transient;
      case DropboxErrorKind::http:
      case DropboxErrorKind::serialization:
      case DropboxErrorKind::client:
        if (!error.isTransient()) return FetchOutcome::failed;
        alerts().raiseServiceAlert(row.account, kNetworkText, AlertType::networkError,
                                   AlertUrgency::low, 120);
        endPass(row.account, result);
        return FetchOutcome::transient;
    }
    return FetchOutcome::failed;
  }

  auto text = parser_.parse(result.reply->body, extensionOf(row.name));
  // Without the parser program the file stays pending, and the listing stops.
  if (!text && text.error().notTheFilesFault()) return FetchOutcome::stop;
  if (!text) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing dropbox file " + text.error().description());
    return storeUnreadable(std::move(row)) ? FetchOutcome::fetched : FetchOutcome::storeRefused;
  }
  if (shouldStop()) return FetchOutcome::stop;
  row.status = kIndexing;
  return indexFile(std::move(row), cleanText(*text));
}

// ---- Index upkeep

FetchedAhead DropboxProvider::indexFile(DropboxFileEntry row, std::string text) {
  if (row.status != kIndexing) return FetchOutcome::fetched;
  if (!store_->upsertDropboxFile(row)) return FetchOutcome::stop;
  IndexableDocument document;
  document.id = row.id;
  document.account = row.account;
  document.source = -1;
  document.table_id = kTableID;
  document.title = row.name;
  document.timestamp = row.modified;
  document.metadata.type = DocumentMetadataType::file;
  IndexRows rows{row.account, kTableID, 0, row.id};
  return deferIndexStep(store_, llmHandler_, encryptKey_, std::move(text), std::move(document),
                        std::move(rows),
                        [store = store_, account = row.account, id = row.id](IndexStep step) {
                          return storeStepStatus(*store, kProviderName, account, id, 0, step);
                        });
}

void DropboxProvider::markUnreadable(DropboxFileEntry row) {
  row.status = kUnreadable;
  store_->upsertDropboxFile(row);
}

bool DropboxProvider::storeUnreadable(DropboxFileEntry row) {
  row.status = kUnreadable;
  return storeWithoutText(*store_, llmHandler_.get(), {row.account, kTableID, 0, row.id},
                          [&] { return store_->upsertDropboxFile(row); });
}

void DropboxProvider::dropIndexData(const std::string& accountID, const std::string& fileID) {
  dropItemIndexData(*store_, llmHandler_.get(), accountID, fileID);
}

void DropboxProvider::deleteStoredFile(const std::string& accountID, const std::string& fileID) {
  dropIndexData(accountID, fileID);
  store_->execute("DELETE FROM DropboxFile WHERE id = ? AND account = ?", {fileID, accountID});
  store_->deleteKeywords(accountID, fileID, -1);
}

void DropboxProvider::purgeMarkedRecords(const std::string& accountID) {
  if (shouldStop()) return;
  for (const auto& id : store_->queryStrings(
           "SELECT id FROM DropboxFile WHERE account = ? AND status = ?", {accountID, kIndexing}))
    deleteStoredFile(accountID, id);
}

void DropboxProvider::deleteRemovedFiles(const std::string& accountID) {
  // A listing that saw nothing never empties the table.
  if (!shouldStop() && !fileIDs_.empty()) {
    const std::unordered_set<std::string> seen(fileIDs_.begin(), fileIDs_.end());
    for (const auto& id :
         store_->queryStrings("SELECT id FROM DropboxFile WHERE account = ?", {accountID})) {
      if (!seen.contains(id)) deleteStoredFile(accountID, id);
    }
    // Files of a table made again since, gone from the service before this listing.
    removeUnlistedItems(*store_, llmHandler_.get(), SourceTable::DropboxFile, accountID,
                        [&](const std::string& id) { return seen.contains(id); });
    // The listing runs the fetch loop page by page, so only here is it known which waiting
    // files left the service.
    fetchLoop_.releaseUnlisted(std::string(kProviderName) + ":" + accountID, accountID, seen);
  }
  fileIDs_.clear();
}

}  // namespace quillfern::dropbox
