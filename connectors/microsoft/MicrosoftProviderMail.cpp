// The Outlook mail source: the mailbox listing (ids only) into pending rows, each pending
// message fetched with its headers, plain-text body and readable attachments, indexed, and
// the messages that vanished from a complete listing removed.
#include <algorithm>
#include <filesystem>

#include "connectors/microsoft/GraphTimes.h"
#include "connectors/microsoft/MicrosoftProvider.h"
#include "core/CrawlAgeWindow.h"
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
  const bool complete = listMails(accountID);
  FetchLoop::Source source;
  source.key = std::string(kProviderName) + ":" + accountID + ":mail";
  source.nextPending =
      [&](const std::unordered_set<std::string>& tried) -> std::optional<std::string> {
    for (auto& id :
         store_->queryStrings("SELECT id FROM MicrosoftMail WHERE account = ? AND status = ?",
                              {accountID, static_cast<std::int64_t>(kPending)})) {
      if (!tried.contains(id)) return id;
    }
    return std::nullopt;
  };
  source.fetch = [&](const std::string& id) { return fetchMail(accountID, id); };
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
        std::string path = first;
        if (!next.empty()) {
          auto parts = urlPathAndQuery(next);
          if (!parts) return {PageRead::failed, {}};
          path = *parts;
        }
        const auto reply = graphGet(path, false);
        if (reply.stopped) return {PageRead::stopped, {}};
        if (!reply.succeeded()) {
          reportFailedReply(accountID, reply);
          return {reply.timedOut ? PageRead::timedOut : PageRead::failed, {}};
        }
        auto page = decodeGraphReply<MicrosoftMailResponses>(reply.reply->body);
        if (!page || !page->value) {
          if (!page) {
            analytics().logDebugMessage(
                LogLevel::error, "Error processing microsoft mails list " + page.error().message());
          }
          reportFailedReply(accountID, reply);
          return {PageRead::failed, {}};
        }
        for (const auto& entry : *page->value) {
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
        return {PageRead::page, page->nextLink.value_or("")};
      },
      [this] { return shouldStop(); });
  return end == ListingEnd::complete;
}

FetchOutcome MicrosoftProvider::fetchMail(const std::string& accountID,
                                          const std::string& messageID) {
  const auto reply = graphGet(messagePath(messageID) + kMessageFields, true);
  if (reply.stopped) return FetchOutcome::stop;
  if (!reply.succeeded()) {
    // An error reply is the request's failure, not the message's: it stays pending.
    reportFailedReply(accountID, reply);
    return reply.status() == 401 ? FetchOutcome::unauthorized : FetchOutcome::failed;
  }
  MicrosoftMailEntry entry{messageID, accountID, "", "", "", "", kPending, 0, false, false};
  auto message = decodeGraphReply<MicrosoftMailResponse>(reply.reply->body);
  if (!message) {
    analytics().logDebugMessage(LogLevel::error,
                                "Error processing microsoft mail " + message.error().message());
    entry.status = kUnreadable;
    store_->upsertMicrosoftMail(entry);
    return FetchOutcome::stop;
  }
  entry.status = kIndexing;
  entry.threadId = message->conversationId.value_or("");
  if (auto created = parseISODate(message->createdDateTime)) {
    entry.modified = static_cast<double>(created->time_since_epoch().count());
  }
  std::string name;
  std::string address;
  if (message->from) {
    name = message->from->emailAddress.name;
    address = message->from->emailAddress.address;
  }
  entry.sender = name + " " + address;
  entry.subject = message->subject;
  entry.webLink = message->webLink.value_or("");
  entry.isMailingList = isMailingList(message->internetMessageHeaders);
  std::string text = message->subject + " " + message->body.content;
  if (message->hasAttachments) {
    if (auto attached = fetchAttachments(accountID, messageID); !attached.empty()) {
      text += " " + attached;
    }
  }
  return indexMail(entry, cleanText(text));
}

std::string MicrosoftProvider::fetchAttachments(const std::string& accountID,
                                                const std::string& messageID) {
  const auto reply = graphGet(messagePath(messageID) + "/attachments", false);
  if (reply.stopped) return {};
  if (!reply.reply) {
    alerts().raiseNetworkErrorAlert(accountID, kProviderName);
    return {};
  }
  auto page = decodeGraphReply<MicrosoftAttachmentResponses>(reply.reply->body);
  if (reply.status() >= 400 || !page) {
    analytics().logDebugMessage(
        LogLevel::error,
        "Error processing microsoft attachment " +
            (page ? "status " + std::to_string(reply.status()) : page.error().message()));
    return {};
  }
  std::string text;
  for (const auto& attachment : page->value.value_or(std::vector<MicrosoftAttachmentResponse>{})) {
    std::string extension = std::filesystem::path(attachment.name).extension().string();
    if (!extension.empty()) extension = lower(extension.substr(1));
    if (!parser_.isSupported(extension, false)) continue;
    auto bytes = platform::base64Decode(attachment.contentBytes);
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
