// One pass of the Slack connector: the accounts, their conversation listing, each channel's
// history after its paging mark, the index step of every page, Slack's error answers, and the
// removal of gone channels and aged pieces.
//
// The paging mark of a channel is its row's `modified`: the newest message time of the last
// history read to its end. Pages come newest first, so the mark moves only once the last page
// was read; until then the pieces of the pages read carry their own page's newest time, which
// lies after the mark. A read cut short thus leaves pieces after the mark, and the next read
// drops them before it asks from the mark again: no message is lost and none is indexed twice.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <unordered_set>

#include "connectors/slack/SlackProvider.h"
#include "connectors/slack/SlackUtils.h"
#include "core/CrawlAgeWindow.h"
#include "core/EventPayloads.h"
#include "runtime/TextCleanup.h"
#include "sync/ItemIndexing.h"
#include "sync/PagedListing.h"
#include "sync/ReplyFault.h"

namespace quillfern::slack {

namespace {

constexpr const char* kCrawlingText = "Crawling slack account: ";
constexpr const char* kPermissionText = "Permissions error reading Slack messages";
constexpr const char* kNetworkText = "Network error reading Slack messages";
constexpr const char* kReadText = "Error reading Slack messages";
constexpr const char* kJoinNotice = "has joined the channel";

// A message time: the whole text a finite number, else 0.
double messageTime(const std::optional<std::string>& ts) {
  if (!ts || ts->empty()) return 0;
  double value = 0;
  const char* end = ts->data() + ts->size();
  const auto [at, error] = std::from_chars(ts->data(), end, value);
  if (error != std::errc() || at != end || !std::isfinite(value)) return 0;
  return value;
}

// "2024-03-01 14:05:09 +0000": the time in UTC.
std::string lineDate(double seconds) {
  // Outside what a calendar date can hold: the epoch, as for a message without a time.
  if (!(seconds >= 0 && seconds < 253'402'300'800.0)) seconds = 0;
  const std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}

// The shortest decimal that reads back exactly, with at least one fractional digit.
std::string oldestText(double seconds) {
  char text[64];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
  std::string out = error == std::errc() ? std::string(text, end) : std::string("0");
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

bool isPermissionCode(std::string_view code) {
  return code == "access_denied" || code == "missing_scope" || code == "no_permission" ||
         code == "team_access_not_granted";
}

bool isNetworkCode(std::string_view code) {
  return code == "fatal_error" || code == "internal_error" || code == "request_timeout" ||
         code == "service_unavailable";
}

}  // namespace

SlackChannelEntry SlackProvider::entryOf(const SlackChannelResponse& channel,
                                         const std::string& accountID) {
  SlackChannelEntry entry;
  entry.channelID = channel.id;
  entry.account = accountID;
  entry.name = channel.name.value_or(channel.id);
  entry.teamID = channel.context_team_id.value_or("");
  entry.source =
      SlackUtils::sourceOf(channel.is_im.value_or(false), channel.is_mpim.value_or(false),
                           channel.is_group.value_or(false));
  entry.status = kPending;
  return entry;
}

std::string SlackProvider::teamOf(const std::string& accountID,
                                  const SlackChannelResponse& channel) {
  if (channel.context_team_id) return *channel.context_team_id;
  if (auto row = store_->getSlackChannel(accountID, channel.id); row && !row->teamID.empty())
    return row->teamID;
  if (!workspaceTeam_) {
    auto request = networkTask_.request(kIdentityPath, RequestMethod::get);
    request.timeout = requestTimeout_;
    request.maxReplyBytes = kListReplyMaxBytes;
    const auto reply = waitFor(request);
    std::optional<std::string> team;
    if (reply.succeeded()) {
      if (auto identity = decodeSlackReply<SlackIdentityResponse>(reply.reply->body))
        team = identity->team_id;
    }
    // Without it the channel is still read; only its link lacks the workspace.
    if (!team) analytics_->logDebugMessage(LogLevel::error, "Error processing slack identity");
    workspaceTeam_ = team.value_or("");
  }
  return *workspaceTeam_;
}

WaitedReply SlackProvider::waitFor(const Network::Request& request) const {
  return requestAndWait(request, [this] { return shouldStop(); });
}

bool SlackProvider::passShouldStop() const { return shouldStop() || newAccountArrived(); }

void SlackProvider::crawlPass() {
  for (const auto& accountID : registry_->serviceIDsWithCode(kServiceCode)) {
    if (shouldStop()) return;
    const auto read = readPassToken(*keychain_, accountID);
    // The keyring away: the accounts after this one would meet it too.
    if (read.keyringAway) return;
    if (!read.token) continue;
    std::string displayName;
    for (const auto& s : registry_->loadServices())
      if (s.idText() == accountID) displayName = s.serviceDisplayName;
    if (!syncCrawler().isCrawlDue(SyncCrawler::kMessage.name, accountID)) continue;
    crawlAccount(accountID, *read.token, displayName);
  }
}

void SlackProvider::crawlAccount(const std::string& accountID, const std::string& token,
                                 const std::string& displayName) {
  alerts().raiseServiceAlert(accountID, kCrawlingText + displayName, AlertType::wip,
                             AlertUrgency::informational, 0);
  const double now = clock().now();
  registry_->recordServiceCrawlTime(accountID, true, static_cast<std::int32_t>(now), true);
  beginAccountPass();
  // Marks the first pass finished once a pass of the account has ended; no other use here.
  registry_->isInitialCrawlPending(accountID);

  NetworkBuilder b = builder();
  b.authorizationKey = "Bearer " + token;
  networkTask_ = b.build();
  currentlyCrawlingID_ = Uuid::parse(accountID);
  // The due time counts from the start of this pass (which also ends a throttling streak).
  syncCrawler().stamp(SyncCrawler::kMessage.name, accountID);
  channelIDs_.clear();
  listingComplete_ = false;
  workspaceTeam_.reset();
  permissionErrorSeen_ = false;
  passEnded_ = false;

  const auto channels = listChannels(accountID);
  // Each channel's history is an item of the fetch loop: one whose history fails for a reason
  // of the moment waits on its own back-off while the others are read, and keeps what it had.
  std::size_t next = 0;
  bool walked = false;  // every channel was taken: the channels not read must not pass for gone
  FetchLoop::Source source;
  source.key = std::string(kProviderName) + ":" + accountID + ":message";
  source.account = accountID;
  source.nextPending =
      [&](const std::unordered_set<std::string>& tried) -> std::optional<std::string> {
    while (next < channels.size() && tried.contains(channels[next].id)) ++next;
    if (next < channels.size()) return channels[next].id;
    walked = true;
    return std::nullopt;
  };
  source.fetch = [&](const std::string&) {
    return fetchChannelHistory(entryOf(channels[next], accountID));
  };
  source.shouldStop = [&] { return passShouldStop() || passEnded_; };
  if (!passEnded_) fetchLoop_.run(source);
  if (walked && !passEnded_) {
    // A channel waiting on its back-off that left the listing waits no more.
    if (listingComplete_)
      fetchLoop_.releaseUnlisted(source.key, accountID, {channelIDs_.begin(), channelIDs_.end()});
    // The listing says what is gone.
    deleteRemovedChannels(accountID);
  }
  channelIDs_.clear();
  // A clean pass lifts an earlier permission failure.
  if (listingComplete_ && !permissionErrorSeen_ && currentlyCrawlingID_)
    registry_->setServiceStatus(*currentlyCrawlingID_, 0);

  registry_->recordServiceCrawlTime(accountID, false, static_cast<std::int32_t>(clock().now()),
                                    true);
  postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::wip, accountID});
  currentlyCrawlingID_.reset();
}

std::vector<SlackChannelResponse> SlackProvider::listChannels(const std::string& accountID) {
  std::vector<SlackChannelResponse> result;
  std::vector<std::string> listed;
  const std::string types = SlackUtils::conversationTypes(accountID, *registry_);
  const auto end = PagedListing::run(
      [&](const std::string& cursor) -> ListingPage {
        auto request = networkTask_.request(kListPath, RequestMethod::get);
        request.addParameters({{"types", types}});  // sent even when empty
        request.addParameter("cursor", cursor);
        request.timeout = requestTimeout_;
        request.maxReplyBytes = kListReplyMaxBytes;
        const auto reply = waitFor(request);
        if (reply.stopped) return {PageRead::stopped, {}};
        if (reply.timedOut) return {PageRead::timedOut, {}};
        // The list of a page is required: `{}` or an error object under 200 does not decode.
        auto page = reply.succeeded() ? decodeSlackReply<SlackChannelsResponse>(reply.reply->body)
                                      : JsonResult<SlackChannelsResponse>(std::unexpected(JsonError{
                                            JsonErrorKind::dataCorrupted, "",
                                            "HTTP status " + std::to_string(reply.status())}));
        if (!page) {
          analytics_->logDebugMessage(
              LogLevel::error, "Error processing slack channels list " + page.error().message());
          reportPageFault(accountID, reply, true);
          return {PageRead::failed, {}};
        }
        ListingPage read{PageRead::page, nextCursor(page->response_metadata)};
        for (const auto& channel : page->channels) {
          read.itemIds.push_back(channel.id);
          const auto owners =
              store_->queryStrings("SELECT account FROM SlackChannel WHERE id = ?", {channel.id});
          if (!owners.empty() && owners.front() != accountID) continue;  // another account's
          if (!owners.empty()) {
            const auto row = store_->getSlackChannel(accountID, channel.id);
            if (row && row->recrawl) wipeChannel(accountID, channel.id);
          }
          result.push_back(channel);
          result.back().context_team_id = teamOf(accountID, channel);
          listed.push_back(channel.id);
        }
        return read;
      },
      [this] { return passShouldStop(); });
  reportListingEnd(accountID, end);
  // Only a listing read to its last page says which channels are gone.
  listingComplete_ = end == ListingEnd::complete;
  if (listingComplete_) channelIDs_ = std::move(listed);
  return result;
}

FetchOutcome SlackProvider::fetchChannelHistory(SlackChannelEntry entry) {
  const std::string& accountID = entry.account;
  std::optional<PageFault> pageFault;
  bool storeRefused = false;
  const double stored = store_->getSlackChannelModified(accountID, entry.channelID);
  // What an earlier read left after the mark is read again from the mark below.
  dropPiecesAfterMark(accountID, entry.channelID, stored);
  const double mark = stored > 0 ? stored : crawlCutoffTimestamp(false, settings_);
  // Until the last page the row keeps the mark.
  entry.modified = mark;
  double newest = mark;
  bool indexedAny = false;

  const auto end = PagedListing::run(
      [&](const std::string& cursor) -> ListingPage {
        std::map<std::string, std::string> parameters{{"oldest", oldestText(mark)},
                                                      {"channel", entry.channelID}};
        if (!cursor.empty()) parameters.emplace("cursor", cursor);
        auto request = networkTask_.request(kHistoryPath, RequestMethod::post);
        request.addParameters(parameters);
        request.contentTypeValue = "application/x-www-form-urlencoded";
        request.timeout = requestTimeout_;
        request.maxReplyBytes = kListReplyMaxBytes;
        const auto reply = waitFor(request);
        if (reply.stopped) return {PageRead::stopped, {}};
        if (reply.timedOut) return {PageRead::timedOut, {}};
        auto page = reply.succeeded() ? decodeSlackReply<SlackHistoryResponse>(reply.reply->body)
                                      : JsonResult<SlackHistoryResponse>(std::unexpected(JsonError{
                                            JsonErrorKind::dataCorrupted, "",
                                            "HTTP status " + std::to_string(reply.status())}));
        if (!page) {
          analytics_->logDebugMessage(LogLevel::error,
                                      "Error processing slack channel " + page.error().message());
          // Only Slack's refusal of the channel marks it; a fault of the moment or a body that
          // is no page leaves the row as it was, to be read again from its mark.
          pageFault = reportPageFault(accountID, reply, false);
          if (pageFault == PageFault::refused) {
            SlackChannelEntry failed = entry;
            failed.status = kUnreadable;
            failed.modified = mark;  // the last good mark, never the listing's milliseconds
            store_->upsertSlackChannel(failed);
          }
          return {PageRead::failed, {}};
        }

        std::vector<std::string> lines;
        double pageNewest = mark;
        std::vector<std::string> stamps;
        for (const auto& message : page->messages) stamps.push_back(message.ts.value_or(""));
        for (const auto& message : page->messages) {
          const double t = messageTime(message.ts);
          pageNewest = std::max(pageNewest, t);
          if (!message.text || message.text->find(kJoinNotice) != std::string::npos) continue;
          lines.push_back(lineDate(t) + " " + *message.text);
        }
        newest = std::max(newest, pageNewest);
        const std::string next = nextCursor(page->response_metadata);
        SlackChannelEntry written = entry;
        if (next.empty()) written.modified = newest;  // the last page moves the mark
        if (!lines.empty()) {
          std::string text;
          for (const auto& line : lines) text += (text.empty() ? "" : "; ") + line;
          written.status = kIndexing;
          if (!indexChannel(written, cleanText(text), pageNewest, storeRefused)) {
            // Not stored: the row keeps the old mark, so the next read asks for this page
            // again (and drops what this read stored after the mark).
            SlackChannelEntry kept = entry;
            kept.status = kPending;
            kept.modified = mark;
            store_->upsertSlackChannel(kept);
            return {PageRead::stopped, {}};
          }
          indexedAny = true;
        } else if (next.empty() && indexedAny) {
          if (auto row = store_->getSlackChannel(accountID, entry.channelID)) {
            row->modified = newest;
            store_->upsertSlackChannel(*row);
          }
        }
        return {PageRead::page, next, std::move(stamps)};
      },
      [this] { return passShouldStop(); });
  reportListingEnd(accountID, end);
  // A store that refuses the rows is the application's trouble, not the channel's.
  if (storeRefused) return FetchOutcome::storeRefused;
  switch (end) {
    case ListingEnd::complete:
    case ListingEnd::endless:
      return FetchOutcome::fetched;
    case ListingEnd::stopped:
      return FetchOutcome::stop;
    case ListingEnd::timedOut:
      return FetchOutcome::transient;
    case ListingEnd::failed:
      break;
  }
  // Refused, the row says so; a body that is no page is read again next pass, as it was.
  if (pageFault != PageFault::ofTheMoment) return FetchOutcome::fetched;
  return passEnded_ ? FetchOutcome::transient : FetchOutcome::itemFault;
}

bool SlackProvider::indexChannel(const SlackChannelEntry& entry, const std::string& text,
                                 double pieceTime, bool& refused) {
  if (entry.status != kIndexing) return true;
  if (!store_->upsertSlackChannel(entry)) {
    refused = true;
    return false;
  }
  IndexableDocument document;
  document.id = entry.channelID;
  document.account = entry.account;
  document.source = entry.source;
  document.table_id = kTableID;
  document.timestamp = pieceTime;
  document.metadata.type = DocumentMetadataType::message;
  // A page adds its pieces to the channel's: the earlier pages' stay, keywords and all.
  document.addsToEarlier = true;
  const auto step = indexItemText(
      *store_, llmHandler_.get(), encryptKey_, text, document,
      {entry.account, kTableID, entry.source, entry.channelID, pieceTime, false}, &refused);
  if (step == IndexStep::notStored) return false;
  store_->setStatus(kProviderName, entry.account, entry.channelID, entry.source, statusAfter(step));
  return true;
}

void SlackProvider::dropPieces(const std::string& accountID,
                               const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return;
  dropPieceRows(*store_, llmHandler_.get(), ids);
  store_->deletePieceKeywords(accountID, ids);
}

void SlackProvider::dropPiecesAfterMark(const std::string& accountID, const std::string& channelID,
                                        double mark) {
  std::vector<std::uint64_t> ids;
  store_->queryRows(
      "SELECT id FROM Indexing WHERE account = ? AND metadata_id = ? AND table_id = ? AND "
      "modified > ?",
      {accountID, channelID, static_cast<std::int64_t>(kTableID), mark}, [&](const Statement& row) {
        ids.push_back(static_cast<std::uint64_t>(row.int64(0)));
        return true;
      });
  dropPieces(accountID, ids);
}

void SlackProvider::wipeChannel(const std::string& accountID, const std::string& channelID) {
  dropPieces(accountID, store_->indexIdsForDocument(accountID, channelID, 0));
  store_->execute("DELETE FROM SlackChannel WHERE id = ? AND account = ?", {channelID, accountID});
  store_->deleteKeywords(accountID, channelID, -1);
}

void SlackProvider::deleteRemovedChannels(const std::string& accountID) {
  // A listing that saw nothing, or did not reach its last page, removes nothing.
  if (shouldStop() || !listingComplete_ || channelIDs_.empty()) {
    channelIDs_.clear();
    return;
  }
  const double cutoff = crawlCutoffTimestamp(false, settings_);
  const std::unordered_set<std::string> listed(channelIDs_.begin(), channelIDs_.end());
  for (const auto& id :
       store_->queryStrings("SELECT id FROM SlackChannel WHERE account = ?", {accountID})) {
    if (!listed.contains(id)) {
      wipeChannel(accountID, id);
    } else {
      dropPieces(accountID, store_->indexIdsForDocument(accountID, id, cutoff));
    }
  }
  // Channels of a table made again since, gone from the service before this listing.
  removeUnlistedItems(*store_, llmHandler_.get(), SourceTable::SlackChannel, accountID,
                      [&](const std::string& id) { return listed.contains(id); });
  channelIDs_.clear();
}

SlackProvider::PageFault SlackProvider::reportPageFault(const std::string& accountID,
                                                        const WaitedReply& reply, bool listing) {
  const auto fault = faultOf(reply);
  const std::string_view body = reply.reply ? std::string_view(reply.reply->body) : "";
  const auto answer = decodeSlackError(body);
  const std::string code = answer && !answer->ok ? answer->error.value_or("") : std::string();
  switch (fault) {
    case ReplyFault::unauthorized:
      // The token was refused (revoked, or the app removed): the user must sign in again.
      analytics_->logMessage(LogLevel::error, "service_error");
      permissionFailed(accountID);
      passEnded_ = true;
      return PageFault::ofTheMoment;
    case ReplyFault::transient:
    case ReplyFault::stopped:
      // A fault of the moment on one channel's history is that channel's: it is read again
      // from its mark next pass, and the other channels are read now. Throttling, an outage
      // or no reply at all end the pass.
      if (listing || fault == ReplyFault::stopped || !reply.reply || asksToWait(reply.status()))
        passEnded_ = true;
      if (reply.reply && asksToWait(reply.status()))
        syncCrawler().holdOff(SyncCrawler::kMessage.name, accountID,
                              retryAfterOf(reply, clock().now()));
      // The alert of a channel's first fault of the moment stands while channels wait.
      if (!passEnded_ && fetchLoop_.hasWaitingItems(accountID)) return PageFault::ofTheMoment;
      // Slack's own error object names the case; without one the network is at fault.
      if (!code.empty()) {
        reportServiceError(accountID, body);
      } else {
        alerts().raiseNetworkErrorAlert(accountID, kProviderName);
      }
      return PageFault::ofTheMoment;
    case ReplyFault::tooLarge:
      // A page of history holds at most the messages asked for, far below the cap: one that
      // passes it was garbled on the way, the channel's fault of the moment.
      if (!listing) {
        analytics_->logDebugMessage(LogLevel::error,
                                    "Error processing slack channel: larger than its limit");
        if (!fetchLoop_.hasWaitingItems(accountID))
          alerts().raiseNetworkErrorAlert(accountID, kProviderName);
        return PageFault::ofTheMoment;
      }
      reportServiceError(accountID, "");
      return PageFault::notAPage;
    case ReplyFault::refused:
      // The conversation list refused is the account's permission; a history, the channel's.
      if (listing && reply.status() == 403) {
        analytics_->logMessage(LogLevel::error, "service_error");
        permissionFailed(accountID);
      } else {
        reportServiceError(accountID, body);
      }
      return PageFault::refused;
    case ReplyFault::none:
      break;
  }
  reportServiceError(accountID, body);
  // A 200 error object with a code of its own (channel_not_found, missing_scope) refuses the
  // request; `{}`, a body that is not Slack's, or an error of Slack's side is no answer.
  return code.empty() || isNetworkCode(code) ? PageFault::notAPage : PageFault::refused;
}

void SlackProvider::reportListingEnd(const std::string& accountID, ListingEnd end) {
  switch (end) {
    case ListingEnd::timedOut:
      passEnded_ = true;
      alerts().raiseNetworkErrorAlert(accountID, kProviderName);
      break;
    case ListingEnd::endless:
      analytics_->logDebugMessage(LogLevel::error,
                                  "Error processing slack listing: the listing repeats itself");
      alerts().raiseServiceAlert(accountID, kReadText, AlertType::readFailure, AlertUrgency::low,
                                 300);
      break;
    case ListingEnd::complete:
    case ListingEnd::failed:
    case ListingEnd::stopped:
      break;
  }
}

void SlackProvider::permissionFailed(const std::string& accountID) {
  permissionErrorSeen_ = true;
  if (currentlyCrawlingID_) registry_->setServiceStatus(*currentlyCrawlingID_, 1);
  alerts().raiseServiceAlert(accountID, kPermissionText, AlertType::permissionError,
                             AlertUrgency::medium, 0);
}

void SlackProvider::reportServiceError(const std::string& accountID, std::string_view body) {
  const auto answer = decodeSlackError(body);
  std::string code;
  if (!answer) {
    analytics_->logMessage(LogLevel::error, "service_error");
  } else if (!answer->ok) {
    code = answer->error.value_or("");
    analytics_->logMessage(LogLevel::error, "service_error");
  }
  if (isPermissionCode(code)) {
    permissionFailed(accountID);
  } else if (isNetworkCode(code)) {
    alerts().raiseServiceAlert(accountID, kNetworkText, AlertType::networkError, AlertUrgency::low,
                               120);
  } else {
    alerts().raiseServiceAlert(accountID, kReadText, AlertType::readFailure, AlertUrgency::low,
                               300);
  }
}

}  // namespace quillfern::slack
