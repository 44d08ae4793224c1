// The Gmail source (0, "mail") of a pass: the listing records every message of the crawl
// window that has no row yet as pending; the fetch reads one message, adds the text of its
// supported attachments and indexes it. A message, once fetched, is never fetched again unless
// its row is flagged for recrawl: Gmail messages do not change.
#include <algorithm>
#include <filesystem>

#include "connectors/google/GoogleProvider.h"
#include "core/CalendarMath.h"
#include "core/CrawlAgeWindow.h"
#include "parsers/GoogleMailParser.h"
#include "runtime/TextCleanup.h"
#include "runtime/UrlHelpers.h"
#include "sync/PagedListing.h"

namespace quillfern::google {

namespace {

std::string lowercasedExtension(const std::string& fileName) {
  std::string extension = std::filesystem::path(fileName).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

std::string GoogleProvider::gmailQuery(bool initialCrawlPending) const {
  return "after:" + formatDate(crawlCutoffTimestamp(initialCrawlPending, settings_), "yyyy-MM-dd");
}

bool GoogleProvider::listMails(const std::string& accountID, bool initialCrawlPending) {
  const std::string q = gmailQuery(initialCrawlPending);
  const auto end = PagedListing::run(
      [&](const std::string& pageToken) -> ListingPage {
        std::map<std::string, std::string> parameters{{"q", q}, {"maxResults", "500"}};
        if (!pageToken.empty()) parameters["pageToken"] = pageToken;
        const auto body = listingPageBody(accountID, kMailsPath, parameters, "mails list");
        if (!body) return {body.error(), {}};
        auto page = decodeGoogleReply<GoogleMailsResponse>(*body);
        if (!page) {
          analytics_->logDebugMessage(
              LogLevel::error, "Error processing google mails list " + page.error().message());
          return {PageRead::failed, {}};
        }
        for (const auto& message : page->messages.value_or(std::vector<GoogleMailResponse>{})) {
          mailIDs_.push_back(message.id);
          if (auto known = store_->getGoogleMail(accountID, message.id)) {
            if (!known->recrawl) continue;
            dropIndexData(accountID, message.id);
            store_->deleteGoogleItem(accountID, message.id, 0);
          }
          GoogleMailEntry entry;
          entry.id = message.id;
          entry.threadId = message.threadId;
          entry.account = accountID;
          entry.status = kPending;
          store_->upsertGoogleMail(entry);
        }
        return {PageRead::page, page->nextPageToken.value_or("")};
      },
      [this] { return shouldStop(); });
  switch (end) {
    case ListingEnd::complete:
      return true;
    case ListingEnd::timedOut:
      // Three time-outs on one page take the road of a request without reply.
      logRequestErrorAndAlert(alerts(), Error::network_error("time-out"), accountID, kProviderName);
      return false;
    case ListingEnd::endless:
      analytics_->logDebugMessage(LogLevel::error,
                                  "Error processing google mails list: a page token came back");
      return false;
    case ListingEnd::failed:
    case ListingEnd::stopped:
      return false;
  }
  return false;
}

FetchOutcome GoogleProvider::fetchMail(const std::string& accountID, const std::string& mailID) {
  const auto reply = waitFor(passRequest(std::string(kMailsPath) + "/" + percentEncode(mailID)));
  if (!reply.succeeded()) return failedReply(accountID, reply, true);

  auto mail = GoogleMailParser::decode(reply.reply->body);
  if (!mail) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing google mail " + mail.error().description());
    GoogleMailEntry entry;
    entry.id = mailID;
    entry.account = accountID;
    entry.status = kUnreadable;
    store_->upsertGoogleMail(entry);
    return FetchOutcome::stop;
  }
  const auto parsed = mail->parse(clock());
  GoogleMailEntry entry;
  entry.id = mailID;
  entry.account = accountID;
  entry.status = kIndexing;
  entry.threadId = parsed.thread.value_or("");
  entry.modified = parsed.time;
  entry.sender = parsed.sender;
  entry.subject = parsed.subject;
  entry.isMailingList = parsed.isMailingList;
  std::string text = parsed.subject + " " + parsed.text;
  for (const auto& [fileName, attachmentID] : parsed.attachments) {
    const auto attached = fetchMailAttachment(accountID, mailID, fileName, attachmentID);
    if (!attached.empty()) text += " " + attached;
  }
  // A pass that had to stop while attachments were read leaves the message pending.
  if (shouldStop()) return FetchOutcome::stop;
  return indexMail(std::move(entry), cleanText(text));
}

std::string GoogleProvider::fetchMailAttachment(const std::string& accountID,
                                                const std::string& mailID,
                                                const std::string& fileName,
                                                const std::string& attachmentID) {
  const auto reply = waitFor(passRequest(std::string(kMailsPath) + "/" + percentEncode(mailID) +
                                         "/attachments/" + percentEncode(attachmentID)));
  if (reply.stopped) return {};
  if (!reply.reply) {
    alerts().raiseNetworkErrorAlert(accountID, kProviderName);
    return {};
  }
  if (!reply.succeeded()) {
    analytics_->logDebugMessage(
        LogLevel::error,
        "Error processing google mail attachment HTTP status " + std::to_string(reply.status()));
    return {};
  }
  auto text = parser_.parseAttachment(reply.reply->body, lowercasedExtension(fileName));
  if (!text) {
    analytics_->logDebugMessage(
        LogLevel::error, "Error processing google mail attachment " + text.error().description());
    return {};
  }
  return std::move(*text);
}

bool GoogleProvider::crawlMail(const std::string& accountID) {
  mailIDs_.clear();
  const bool listed = listMails(accountID, initialCrawlPending_);
  const auto end = fetchLoop_.run(
      pendingSource(accountID, 0, [&](const std::string& id) { return fetchMail(accountID, id); }));
  if (listed) deleteRemovedMails(accountID);
  if (end == FetchLoopEnd::complete && listed) {
    syncCrawler().stamp(SyncCrawler::kMail.name, accountID);
    return true;
  }
  return false;
}

}  // namespace quillfern::google
