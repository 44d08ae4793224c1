// The Teams crawl: for each linked account that is due, the joined teams, their channels and
// each channel's messages become pending rows of TeamsMessage; each pending message is then
// fetched with every page of its replies and indexed as one document. Messages and channels
// gone from a listing in which every request succeeded are removed.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "connectors/microsoft/PendingRows.h"
#include "connectors/microsoft/TeamsProvider.h"
#include "core/CrawlAgeWindow.h"
#include "core/EventPayloads.h"
#include "parsers/HtmlText.h"
#include "runtime/DateParsing.h"
#include "runtime/TextCleanup.h"
#include "runtime/UrlHelpers.h"
#include "sync/FirstPassTurn.h"
#include "sync/ItemIndexing.h"
#include "sync/PagedListing.h"

namespace quillfern::microsoft {

namespace {

constexpr const char* kSystemEvent = "systemEventMessage";

// Teams wants the channel id with everything but letters and digits encoded; the team and
// message ids go in as they are.
std::string channelPath(const std::string& teamID, const std::string& channelID) {
  return "/beta/teams/" + teamID + "/channels/" + percentEncodeAlphanumerics(channelID) +
         "/messages";
}

std::string messagePath(const TeamsMessageEntry& entry) {
  return channelPath(entry.teamID, entry.channelID) + "/" + entry.messageID;
}

bool isHtml(const std::optional<std::string>& contentType) {
  if (!contentType || contentType->size() != 4) return false;
  std::string lowered = *contentType;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered == "html";
}

// The words of a body: an HTML body's text (a mention keeps the name it shows), a text body as
// it is. A body the HTML reader refuses (nested past any real message) gives no words rather
// than its markup.
std::string bodyText(const TeamsMessageBodyResponse& body) {
  if (!body.content) return {};
  if (!isHtml(body.contentType)) return *body.content;
  return HtmlText::documentText(*body.content).value_or("");
}

// " subject" and " body" of a message or reply that a person wrote; nothing for system events
// and for messages without a type.
std::string textOf(const TeamsMessageResponse& message, bool typeRequired) {
  if (!message.messageType ? typeRequired : *message.messageType == kSystemEvent) return {};
  std::string text;
  // Appended piece by piece: a literal before a temporary string trips GCC 12's -Wrestrict at -O3.
  if (message.subject) text.append(" ").append(*message.subject);
  if (message.body) text.append(" ").append(bodyText(*message.body));
  return text;
}

ListingPage pageAfter(const std::optional<std::string>& nextLink) {
  // A next link without a path ends the listing.
  return {PageRead::page, nextLink ? urlPathAndQuery(*nextLink).value_or("") : std::string()};
}

}  // namespace

void TeamsProvider::crawlPass() {
  if (!applicationContext()) return;
  for (const auto& accountID : registry().serviceIDsWithCode(kServiceCode)) {
    if (shouldStop()) return;
    if (crawlAccount(accountID) == AccountOutcome::endPass) return;
  }
}

bool TeamsProvider::sourceMayGoOn() const {
  return !shouldStop() && (!newAccountArrived() || initialCrawlPending_);
}

TeamsProvider::AccountOutcome TeamsProvider::crawlAccount(const std::string& accountID) {
  const auto id = Uuid::parse(accountID);
  if (!id) return AccountOutcome::next;
  if (firstPassTurn(registry(), accountID).waits) return AccountOutcome::next;
  auto service = registry().findService(*id);
  if (!service) return AccountOutcome::next;
  const std::string displayName = service->serviceDisplayName;
  if (!syncCrawler().isCrawlDue(SyncCrawler::kMessage.name, accountID)) return AccountOutcome::next;
  currentlyCrawlingID_ = *id;

  auto token = openAccountToken(*id, accountID, displayName, "Teams");
  if (!token) return token.error().endPass ? AccountOutcome::endPass : AccountOutcome::next;
  beginAccountPass();
  initialCrawlPending_ = registry().isInitialCrawlPending(accountID);
  purgeMarkedRecords(accountID);
  graphToken_ = std::move(*token);
  alerts().raiseServiceAlert(accountID, "Crawling Teams account: " + displayName, AlertType::wip,
                             AlertUrgency::informational, 0);
  syncCrawler().stamp(SyncCrawler::kMessage.name, accountID);

  std::unordered_set<std::string> listed;
  sourceHalted_ = false;
  bool result = listMessages(accountID, initialCrawlPending_, listed);
  if (result) deleteRemovedMessages(accountID, listed);

  PendingRows pending(*store_, "TeamsMessage", accountID, kPending);
  FetchLoop::Source source;
  source.key = std::string(kProviderName) + ":" + accountID + ":message";
  source.account = accountID;
  source.nextPending = [&](const std::unordered_set<std::string>& tried) {
    return pending.next(tried);
  };
  source.fetch = [&](const std::string& messageID) {
    auto row = store_->getTeamsMessage(accountID, messageID);
    if (!row || row->status != kPending) return FetchOutcome::fetched;
    return fetchMessage(std::move(*row));
  };
  source.markUnreadable = [&](const std::string& messageID) {
    store_->setStatus(kProviderName, accountID, messageID, 0, kUnreadable);
  };
  source.shouldStop = [this] { return !sourceMayGoOn(); };
  source.stillPending = [&](const std::string& messageID) {
    auto row = store_->getTeamsMessage(accountID, messageID);
    return row && row->status == kPending;
  };
  // A fault of the moment in the listing ended the source's pass: no message is asked for.
  if (sourceHalted_) {
    result = false;
  } else if (fetchLoop_.run(source) != FetchLoopEnd::complete) {
    result = false;
  }

  if (initialCrawlPending_) {
    registry().setInitialCrawlFinished(accountID, result, false);
  } else {
    registry().recordServiceCrawlTime(accountID, false, 0, result);
  }
  postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::wip, accountID});
  return AccountOutcome::next;
}

template <class List>
std::optional<std::vector<std::string>> TeamsProvider::listIds(const std::string& accountID,
                                                               const std::string& path,
                                                               const std::string& failureText) {
  const auto reply = graphGet(path);
  if (reply.stopped) return std::nullopt;
  if (!reply.succeeded()) {
    failedReply(accountID, reply);
    return std::nullopt;
  }
  auto list = decodeGraphReply<List>(reply.reply->body);
  // A reply without its list is an error page that decoded, not an empty list.
  if (!list || !list->value) {
    analytics().logDebugMessage(
        LogLevel::error,
        failureText + (list ? std::string("without its list") : list.error().message()));
    reportServiceError(accountID, reply.status(), reply.reply->body);
    return std::nullopt;
  }
  std::vector<std::string> ids;
  for (const auto& entry : *list->value) ids.push_back(entry.id);
  return ids;
}

bool TeamsProvider::listMessages(const std::string& accountID, bool firstPass,
                                 std::unordered_set<std::string>& listed) {
  const auto teams = listIds<TeamsListResponses>(accountID, "/v1.0/me/joinedTeams",
                                                 "Error processing teams list ");
  if (!teams) return false;
  // No team at all says nothing of the messages stored: a service that answers an empty list
  // for a moment must not empty the account. The pass still counts as done.
  if (teams->empty()) return true;
  bool allListed = true;
  for (const auto& teamID : *teams) {
    // A fault of the moment ends the listing: nothing more goes to a service that is down.
    if (sourceHalted_) return false;
    const auto channels = listIds<TeamsChannelResponses>(
        accountID, "/v1.0/teams/" + teamID + "/channels", "Error processing teams channel list ");
    if (!channels) {
      allListed = false;
      continue;
    }
    for (const auto& channelID : *channels) {
      if (!sourceMayGoOn() || sourceHalted_) {
        allListed = false;
        break;
      }
      if (!listChannelMessages(accountID, teamID, channelID, firstPass, listed)) allListed = false;
    }
  }
  return allListed;
}

bool TeamsProvider::listChannelMessages(const std::string& accountID, const std::string& teamID,
                                        const std::string& channelID, bool firstPass,
                                        std::unordered_set<std::string>& listed) {
  const double cutoff = crawlCutoffTimestamp(firstPass, settings_);
  const std::string first = channelPath(teamID, channelID);
  const auto end = PagedListing::run(
      [&](const std::string& next) -> ListingPage {
        const auto reply = graphGet(next.empty() ? first : next);
        if (reply.stopped) return {PageRead::stopped, {}};
        // A time-out is asked again by the listing; its alert waits for the last try.
        if (reply.timedOut) return {PageRead::timedOut, {}};
        if (!reply.succeeded()) {
          failedReply(accountID, reply);
          return {PageRead::failed, {}};
        }
        auto page = decodeGraphReply<TeamsMessageResponses>(reply.reply->body);
        // A body without its list (an error under 200, "{}") is no page: read as an empty last
        // one, it would delete the channel's messages.
        if (!page || !page->value) {
          analytics().logDebugMessage(LogLevel::error, "Error processing teams channel " +
                                                           (page ? std::string("without its list")
                                                                 : page.error().message()));
          reportServiceError(accountID, reply.status(), reply.reply->body);
          return {PageRead::failed, {}};
        }
        ListingPage read = pageAfter(page->nextLink);
        for (const auto& message : *page->value) {
          read.itemIds.push_back(message.id);
          // Every listed message counts as present, also one older than the crawl reaches.
          listed.insert(message.id);
          processMessage(accountID, teamID, channelID, cutoff, message);
        }
        return read;
      },
      [this] { return shouldStop(); });
  endListing(accountID, end, "teams channel");
  return end == ListingEnd::complete;
}

void TeamsProvider::processMessage(const std::string& accountID, const std::string& teamID,
                                   const std::string& channelID, double cutoff,
                                   const TeamsMessageResponse& message) {
  const auto sent =
      parseRFC3339(message.lastModifiedDateTime.value_or(message.createdDateTime.value_or("")));
  auto stored = store_->getTeamsMessage(accountID, message.id);
  // Without either time a message is dated when first seen, and stays so while it is listed.
  const double modified = sent     ? *sent
                          : stored ? stored->modified
                                   : static_cast<double>(clock().now());
  if (cutoff > modified) return;
  if (!stored) {
    store_->upsertTeamsMessage({message.id, accountID, teamID, channelID,
                                message.subject.value_or(""), message.webUrl.value_or(""), kPending,
                                modified, false});
    return;
  }
  if (std::floor(stored->modified) == std::floor(modified) && !stored->recrawl) return;
  // The earlier text stays searchable until the new one is stored, which replaces it.
  stored->status = kPending;
  stored->modified = modified;
  stored->recrawl = false;
  store_->upsertTeamsMessage(*stored);
}

FetchOutcome TeamsProvider::failedReply(const std::string& accountID, const WaitedReply& reply) {
  return fetchOutcomeOf(reportReplyFault(accountID, reply, SyncCrawler::kMessage.name, 0));
}

void TeamsProvider::endListing(const std::string& accountID, ListingEnd end,
                               std::string_view what) {
  if (end == ListingEnd::timedOut) {
    sourceHalted_ = true;
    alerts().raiseNetworkErrorAlert(accountID, kProviderName);
  } else if (end == ListingEnd::endless) {
    reportUnreadableListing(accountID, std::string(what) + ": the pages do not end");
  }
}

FetchOutcome TeamsProvider::fetchMessage(TeamsMessageEntry entry) {
  const auto reply = graphGet(messagePath(entry));
  if (reply.stopped) return FetchOutcome::stop;
  // Any failure leaves the row pending; the fetch loop's bound gives up a message the service
  // refuses in every pass. A message is a few kilobytes at most: one past the record cap was
  // garbled on the way (an endless body).
  if (!reply.succeeded())
    return itemReplyOutcome(entry.account, reply, SyncCrawler::kMessage.name, 0,
                            fetchLoop_.hasWaitingItems(entry.account), PastCap::misbehaved);
  auto message = decodeGraphReply<TeamsMessageResponse>(reply.reply->body);
  // The service's answer for this message, but no message: held against it like a refusal.
  if (!message) {
    analytics().logDebugMessage(LogLevel::error,
                                "Error processing teams messages " + message.error().message());
    reportServiceError(entry.account, reply.status(), reply.reply->body);
    return FetchOutcome::failed;
  }
  std::string text = textOf(*message, true);
  std::string replies;
  if (const auto outcome = fetchReplies(entry, replies); outcome != FetchOutcome::fetched) {
    return outcome;
  }
  text += " " + replies;
  entry.status = kIndexing;
  return indexMessage(entry, cleanText(text));
}

FetchOutcome TeamsProvider::fetchReplies(const TeamsMessageEntry& entry, std::string& text) {
  const std::string first = messagePath(entry) + "/replies";
  FetchOutcome failure = FetchOutcome::failed;
  const auto end = PagedListing::run(
      [&](const std::string& next) -> ListingPage {
        const auto reply = graphGet(next.empty() ? first : next);
        if (reply.stopped) return {PageRead::stopped, {}};
        if (reply.timedOut) return {PageRead::timedOut, {}};
        if (!reply.succeeded()) {
          // A page of replies is as bounded as the message; the message was just answered,
          // so a fault of the moment of its replies is its own.
          failure = itemReplyOutcome(entry.account, reply, SyncCrawler::kMessage.name, 0,
                                     fetchLoop_.hasWaitingItems(entry.account), PastCap::misbehaved,
                                     Requested::part);
          return {PageRead::failed, {}};
        }
        auto page = decodeGraphReply<TeamsMessageResponses>(reply.reply->body);
        if (!page || !page->value) {
          analytics().logDebugMessage(LogLevel::error, "Error processing teams messages " +
                                                           (page ? std::string("without its list")
                                                                 : page.error().message()));
          reportServiceError(entry.account, reply.status(), reply.reply->body);
          return {PageRead::failed, {}};
        }
        ListingPage read = pageAfter(page->nextLink);
        for (const auto& one : *page->value) {
          read.itemIds.push_back(one.id);
          text += textOf(one, false);
        }
        return read;
      },
      [this] { return shouldStop(); });
  switch (end) {
    case ListingEnd::complete:
      return FetchOutcome::fetched;
    case ListingEnd::stopped:
      return FetchOutcome::stop;
    case ListingEnd::timedOut:
      // The message's own replies: it waits on its back-off, the source goes on.
      analytics().logDebugMessage(LogLevel::error, "Error processing teams replies: time-out");
      if (!fetchLoop_.hasWaitingItems(entry.account))
        alerts().raiseNetworkErrorAlert(entry.account, kProviderName);
      return FetchOutcome::itemFault;
    case ListingEnd::endless:
      // The replies that do not end are the message's own: held against it like a refusal.
      endListing(entry.account, end, "teams messages");
      return FetchOutcome::failed;
    case ListingEnd::failed:
      return failure;
  }
  return FetchOutcome::failed;
}

FetchOutcome TeamsProvider::indexMessage(const TeamsMessageEntry& entry, const std::string& text) {
  if (!store_->upsertTeamsMessage(entry)) return FetchOutcome::stop;
  if (entry.status != kIndexing) return FetchOutcome::fetched;
  IndexableDocument document;
  document.id = entry.messageID;
  document.account = entry.account;
  document.source = 0;
  document.table_id = kMessageTable;
  document.timestamp = entry.modified;
  document.metadata.type = DocumentMetadataType::message;
  bool refused = false;
  const auto step =
      indexItemText(*store_, llmHandler_.get(), encryptKey_, text, document,
                    {entry.account, kMessageTable, 0, entry.messageID, entry.modified}, &refused);
  const auto outcome =
      storeStepStatus(*store_, kProviderName, entry.account, entry.messageID, 0, step);
  return refused ? FetchOutcome::storeRefused : outcome;
}

void TeamsProvider::purgeMarkedRecords(const std::string& accountID) {
  if (shouldStop()) return;
  // A row left at 7 was interrupted while its pieces were stored: they go, and the message is
  // fetched again.
  for (const auto& messageID :
       store_->queryStrings("SELECT id FROM TeamsMessage WHERE account = ? AND status = ?",
                            {accountID, static_cast<std::int64_t>(kIndexing)})) {
    dropIndexData(accountID, messageID);
    store_->setStatus(kProviderName, accountID, messageID, 0, kPending);
  }
}

void TeamsProvider::deleteRemovedMessages(const std::string& accountID,
                                          const std::unordered_set<std::string>& listed) {
  // A listing that saw no message at all is no evidence that the stored ones are gone.
  if (shouldStop() || listed.empty()) return;
  for (const auto& messageID :
       store_->queryStrings("SELECT id FROM TeamsMessage WHERE account = ?", {accountID})) {
    if (listed.contains(messageID)) continue;
    dropIndexData(accountID, messageID);
    store_->execute("DELETE FROM TeamsMessage WHERE account = ? AND id = ?",
                    {accountID, messageID});
    store_->deleteKeywords(accountID, messageID, 0);
  }
  // Messages of a table made again since, gone from the service before this listing.
  removeUnlistedItems(*store_, llmHandler_.get(), SourceTable::TeamsMessage, accountID,
                      [&](const std::string& id) { return listed.contains(id); });
}

void TeamsProvider::reportServiceError(const std::string& accountID, long status,
                                       const std::string& body) {
  (void)body;
  // A Teams permission alert does not expire.
  reportGraphError(accountID, status, currentlyCrawlingID_, 0);
}

}  // namespace quillfern::microsoft
