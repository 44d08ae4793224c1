// The Outlook mail source: the mailbox listing (ids only) into pending rows, each pending
// message fetched with its headers, plain-text body and readable attachments, indexed, and
// the messages that vanished from a complete listing removed.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>

#include "connectors/microsoft/GraphTimes.h"
#include "connectors/microsoft/MicrosoftProvider.h"
#include "connectors/microsoft/PendingRows.h"
#include "core/CrawlAgeWindow.h"
#include "core/CrawlSizeLimit.h"
#include "platform/Base64.h"
#include "runtime/DateParsing.h"
#include "runtime/TextCleanup.h"
#include "runtime/UrlHelpers.h"
#include "sync/PagedListing.h"

namespace quillfern::microsoft {

namespace {

constexpr const char* kMessageFields =
    "?$select=id,conversationId,createdDateTime,from,subject,body,webLink,"
    "internetMessageHeaders,hasAttachments";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isMailingList(const std::optional<std::vector<InternetMessageHeader>>& headers) {
  if (!headers) return false;
  static constexpr std::string_view kNames[] = {"list-id", "list-unsubscribe",
                                                "list-unsubscribe-post", "list-post", "list-help"};
  return std::any_of(headers->begin(), headers->end(), [](const InternetMessageHeader& h) {
    const auto name = lower(h.name);
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
  });
}

std::string messagePath(const std::string& messageID) {
  // One segment, whatever the id holds ("/" included).
  return "/v1.0/me/messages/" + percentEncode(messageID);
}

}  // namespace

bool MicrosoftProvider::crawlMail(const std::string& accountID) {
  sourceHalted_ = false;
  const bool complete = listMails(accountID);
  // A fault of the moment ended the source's pass: no message is asked for until it is due.
  if (sourceHalted_) {
    mailIDs_.clear();
    return false;
  }
  PendingRows pending(*store_, "MicrosoftMail", accountID, kPending);
  FetchLoop::Source source;
  source.key = std::string(kProviderName) + ":" + accountID + ":mail";
  source.account = accountID;
  source.nextPending = [&](const std::unordered_set<std::string>& tried) {
    return pending.next(tried);
  };
  source.fetchAhead = [&](const std::string& id) { return fetchMail(accountID, id); };
  source.prepare = embeddingAhead(llmHandler_);
  source.writeTogether = writingTogether(store_);
  source.aheadTogether = vectorsTogether(llmHandler_);
  source.markUnreadable = [&](const std::string& id) {
    store_->setStatus(kProviderName, accountID, id, 0, kUnreadable);
  };
  source.shouldStop = [this] { return !sourceMayGoOn(); };
  source.stillPending = [&](const std::string& id) {
    auto row = store_->getMicrosoftMail(accountID, id);
    return row && row->status == kPending;
  };
  const auto end = fetchLoop_.run(source);
  // Removals follow a complete listing, whatever the fetches did.
  if (complete) deleteRemoved(accountID, 0, mailIDs_);
  mailIDs_.clear();
  if (!complete || end != FetchLoopEnd::complete) return false;
  syncCrawler().stamp(SyncCrawler::kMail.name, accountID);
  return true;
}

bool MicrosoftProvider::listMails(const std::string& accountID) {
  mailIDs_.clear();
  const std::string first =
      "/v1.0/me/messages?$select=id&" + mailFilter(crawlCutoffTimestamp(false, settings_));
  const auto end = PagedListing::run(
      [&](const std::string& next) -> ListingPage {
        const auto path = listingPagePath(accountID, first, next, "microsoft mails list");
        if (!path) return {PageRead::failed, {}};
        const auto reply = graphGet(*path, false);
        // A time-out is asked again by the listing; its alert waits for the last try.
        const auto [outcome, page] = listingPage<MicrosoftMailResponses>(
            accountID, reply, SyncCrawler::kMail.name, "mails list");
        if (!page) return {outcome, {}};
        ListingPage read{PageRead::page, page->nextLink.value_or("")};
        for (const auto& entry : *page->value) {
          read.itemIds.push_back(entry.id);
          mailIDs_.push_back(entry.id);
          if (auto row = store_->getMicrosoftMail(accountID, entry.id)) {
            // A message once listed is fetched again only when a recrawl asks for it.
            if (!row->recrawl) continue;
            dropIndexData(accountID, entry.id);
            store_->deleteMicrosoftItem(accountID, entry.id, 0);
          }
          store_->upsertMicrosoftMail({entry.id, accountID, entry.conversationId.value_or(""), "",
                                       "", "", kPending, 0, false, false});
        }
        return read;
      },
      [this] { return shouldStop(); });
  endListing(accountID, end, "microsoft mails list");
  return end == ListingEnd::complete;
}

FetchedAhead MicrosoftProvider::fetchMail(const std::string& accountID,
                                          const std::string& messageID) {
  // A message is a record with its body: it takes the crawl's size limit, as file content does.
  const auto reply = graphGet(messagePath(messageID) + kMessageFields, true, contentCap());
  if (reply.stopped) return FetchOutcome::stop;
  if (!reply.succeeded()) {
    // An error reply is the request's failure, not the message's: it stays pending, and only
    // a refusal of the message itself counts toward giving it up. The record carries no
    // attachment bytes, so one past the cap was garbled on the way (an endless body).
    return itemReplyOutcome(accountID, reply, SyncCrawler::kMail.name, kPermissionExpiry,
                            fetchLoop_.hasWaitingItems(accountID), PastCap::misbehaved);
  }
  MicrosoftMailEntry entry{messageID, accountID, "", "", "", "", kPending, 0, false, false};
  auto message = decodeGraphReply<MicrosoftMailResponse>(reply.reply->body);
  if (!message) {
    // The service's answer for this message, but no message: held against it like a refusal.
    analytics().logDebugMessage(LogLevel::error,
                                "Error processing microsoft mail " + message.error().message());
    reportServiceError(accountID, reply.status(), reply.reply->body);
    return FetchOutcome::failed;
  }
  entry.status = kIndexing;
  entry.threadId = message->conversationId.value_or("");
  // A message without its creation time is dated by when it was read.
  const auto created = parseISODate(message->createdDateTime.value_or(""));
  entry.modified = created ? static_cast<double>(created->time_since_epoch().count())
                           : static_cast<double>(clock().now());
  entry.sender = personText(message->from);
  entry.subject = message->subject.value_or("");
  entry.webLink = message->webLink.value_or("");
  entry.isMailingList = isMailingList(message->internetMessageHeaders);
  std::string text = entry.subject + " " + message->body.content.value_or("");
  // Not told whether there are attachments, the crawl asks: one request more, nothing lost.
  if (message->hasAttachments.value_or(true)) {
    auto attached = fetchAttachments(accountID, messageID);
    // Indexed without its attachments, the message would never be asked for them again.
    if (!attached) return attached.error();
    if (!attached->empty()) text += " " + *attached;
  }
  return indexMailAhead(entry, cleanText(text));
}

std::expected<std::string, FetchOutcome> MicrosoftProvider::fetchAttachments(
    const std::string& accountID, const std::string& messageID) {
  // The attachments come whole, Base64 inside JSON: a third more than their bytes.
  const std::size_t cap = contentCap() > SIZE_MAX / 2 ? SIZE_MAX : contentCap() / 3 * 4 + 4096;
  const auto reply = graphGet(messagePath(messageID) + "/attachments", false, cap);
  if (reply.stopped) return std::unexpected(FetchOutcome::stop);
  const ReplyFault fault = faultOf(reply);
  // The message was just answered: a fault of the moment of its attachments is its own, and
  // it waits on its back-off while the messages after it are fetched.
  if (fault == ReplyFault::transient || fault == ReplyFault::unauthorized) {
    return std::unexpected(itemReplyOutcome(
        accountID, reply, SyncCrawler::kMail.name, kPermissionExpiry,
        fetchLoop_.hasWaitingItems(accountID), PastCap::itemsSize, Requested::part));
  }
  // A refusal or a list too long is the attachments' own answer: the message goes on without
  // their text.
  if (fault != ReplyFault::none) {
    analytics().logDebugMessage(
        LogLevel::error,
        "Error processing microsoft attachment " +
            (reply.reply ? "status " + std::to_string(reply.status()) : std::string("too large")));
    return std::string();
  }
  auto page = decodeGraphReply<MicrosoftAttachmentResponses>(reply.reply->body);
  if (!page) {
    analytics().logDebugMessage(LogLevel::error,
                                "Error processing microsoft attachment " + page.error().message());
    return std::string();
  }
  std::string text;
  for (const auto& attachment : page->value.value_or(std::vector<MicrosoftAttachmentResponse>{})) {
    // An attached message or a link to a file elsewhere carries no content of its own.
    if (!isFileWithContent(attachment)) continue;
    std::string extension = std::filesystem::path(*attachment.name).extension().string();
    if (!extension.empty()) extension = lower(extension.substr(1));
    if (!parser_.isSupported(extension, false)) continue;
    auto bytes = platform::base64Decode(*attachment.contentBytes);
    if (!bytes) continue;
    auto parsed = parser_.parse(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), extension);
    if (!parsed) {
      // The file's name stays on the machine; the kind of failure is enough.
      analytics().logDebugMessage(LogLevel::error,
                                  "Error processing microsoft attachment: the parser failed");
      break;
    }
    if (!parsed->empty()) text += " " + *parsed;
  }
  return text;
}

}  // namespace quillfern::microsoft
