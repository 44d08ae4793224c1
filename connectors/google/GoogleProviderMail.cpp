// The Gmail source (0, "mail") of a pass: the listing records every message of the crawl
// window that has no row yet as pending; the fetch reads one message, adds the text of its
// supported attachments and indexes it. A message, once fetched, is never fetched again unless
// its row is flagged for recrawl: Gmail messages do not change.
#include <algorithm>
#include <filesystem>

#include "connectors/google/GoogleProvider.h"
#include "connectors/google/GoogleReplyFault.h"
#include "core/CalendarMath.h"
#include "core/CrawlAgeWindow.h"
#include "parsers/GoogleMailParser.h"
#include "runtime/TextCleanup.h"
#include "runtime/UrlHelpers.h"
#include "sync/PagedListing.h"

namespace quillfern::google {

namespace {

// Bytes, far more than an error envelope of the service takes.
constexpr std::size_t kLargestEnvelope = 64 * 1024;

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
  constexpr std::string_view kWhat = "mails list";
  const auto end = PagedListing::run(
      [&](const std::string& pageToken) -> ListingPage {
        std::map<std::string, std::string> parameters{{"q", q}, {"maxResults", "500"}};
        if (!pageToken.empty()) parameters["pageToken"] = pageToken;
        const auto body =
            listingPageBody(accountID, kMailsPath, parameters, SyncCrawler::kMail.name, kWhat);
        if (!body) return {body.error(), {}};
        auto page = decodeGoogleReply<GoogleMailsResponse>(*body);
        if (!page) return {notAPage(accountID, kWhat, page.error().message()), {}};
        // Gmail leaves the list out of a page with nothing to show and then estimates 0 results
        // and names no next page: that is an empty last page. Any other page without its list
        // (an error body, "{}") is no page, or the listing would count as complete and the
        // stored messages it did not see would be deleted.
        const bool saysEmpty = page->resultSizeEstimate == 0 && !page->nextPageToken;
        if (!page->messages && !saysEmpty)
          return {notAPage(accountID, kWhat, "without messages"), {}};
        ListingPage read{PageRead::page, page->nextPageToken.value_or("")};
        // The page's rows in one transaction rather than one each.
        const std::function<bool()> rows[] = {[&] {
          for (const auto& message : page->messages.value_or(std::vector<GoogleMailResponse>{})) {
            read.itemIds.push_back(message.id);
            mailIDs_.push_back(message.id);
            if (auto known = store_->getGoogleMail(accountID, message.id)) {
              if (!known->recrawl) continue;
              dropIndexData(accountID, message.id);
              store_->deleteGoogleItem(accountID, message.id, 0);
            }
            GoogleMailEntry entry;
            entry.id = message.id;
            entry.threadId = message.threadId.value_or("");
            entry.account = accountID;
            entry.status = kPending;
            store_->upsertGoogleMail(entry);
          }
          return true;
        }};
        store_->writeGroup(rows);
        return read;
      },
      [this] { return shouldStop(); });
  endListing(accountID, end, kWhat);
  return end == ListingEnd::complete;
}

FetchedAhead GoogleProvider::fetchMail(const std::string& accountID, const std::string& mailID) {
  auto request = passRequest(std::string(kMailsPath) + "/" + percentEncode(mailID));
  asContent(request);
  const auto reply = send(request);
  const auto fault = googleFaultOf(reply);
  // The message comes without its attachments' bytes: one past the limit is a garbled reply.
  if (fault != ReplyFault::none)
    return failedItem(accountID, reply, fault, SyncCrawler::kMail.name, true);

  auto mail = GoogleMailParser::decode(reply.reply->body);
  if (!mail) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing google mail " + mail.error().description());
    return unreadableItem(accountID, reply.reply->body);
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
    auto attached = fetchMailAttachment(accountID, mailID, fileName, attachmentID);
    // A fault of the moment leaves the whole message pending: it is never fetched again once
    // indexed, so indexing it without the attachment would lose that text for good. The fault
    // is the message's own: it waits alone on its back-off while the messages after it are
    // fetched.
    if (!attached) return attached.error();
    if (!attached->empty()) text += " " + *attached;
  }
  // A pass that had to stop while attachments were read leaves the message pending.
  if (shouldStop()) return FetchOutcome::stop;
  return indexMail(std::move(entry), cleanText(text));
}

std::expected<std::string, FetchOutcome> GoogleProvider::fetchMailAttachment(
    const std::string& accountID, const std::string& mailID, const std::string& fileName,
    const std::string& attachmentID) {
  auto request = passRequest(std::string(kMailsPath) + "/" + percentEncode(mailID) +
                             "/attachments/" + percentEncode(attachmentID));
  asContent(request);
  const auto reply = send(request);
  const auto fault = googleFaultOf(reply);
  switch (fault) {
    case ReplyFault::none:
      break;
    case ReplyFault::stopped:
    case ReplyFault::transient:
    case ReplyFault::unauthorized:
      return std::unexpected(
          failedItem(accountID, reply, fault, SyncCrawler::kMail.name, false, Requested::part));
    case ReplyFault::refused:
    case ReplyFault::tooLarge:
      // Refused or over the size limit for good: the message goes without this text.
      analytics_->logDebugMessage(
          LogLevel::error,
          "Error processing google mail attachment HTTP status " + std::to_string(reply.status()));
      return std::string();
  }
  auto text = parser_.parseAttachment(reply.reply->body, lowercasedExtension(fileName));
  if (text && !text->empty()) return std::move(*text);
  // Google sends some errors under a 200, as an envelope in place of the resource: read as an
  // attachment it has no data, and it says what went wrong. An envelope is small; a large body
  // is the attachment's own and is not parsed a second time.
  const std::string_view body = reply.reply->body;
  const auto named = body.size() <= kLargestEnvelope ? envelopeFault(body) : std::nullopt;
  if (named == ReplyFault::transient) {
    // Throttling ends the source's pass; any other fault of the moment is the message's.
    if (isRateLimited(body)) return std::unexpected(unreadableItem(accountID, body));
    return std::unexpected(itemFault(accountID, "attachment: an error in place of its bytes"));
  }
  if (named == ReplyFault::unauthorized) return std::unexpected(unreadableItem(accountID, body));
  if (named || !text) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing google mail attachment " +
                                    (text ? std::string("an error in place of its bytes")
                                          : text.error().description()));
  }
  return std::string();
}

bool GoogleProvider::crawlMail(const std::string& accountID) {
  mailIDs_.clear();
  transientInSource_ = false;
  const bool listed = listMails(accountID, initialCrawlPending_);
  // A fault of the moment ends the source's pass: nothing more goes out to it.
  if (transientInSource_) {
    mailIDs_.clear();
    return false;
  }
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
