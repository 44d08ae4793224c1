// The provider of Microsoft 365 (service code 4, provider "Microsoft"): Outlook mail,
// OneDrive and SharePoint files and Outlook calendars of each linked account, read from
// Microsoft Graph with tokens of the library-shaped sign-in (MsalProvider).
//
// Two applications sign in: the current one, for every new sign-in and every account that
// is not legacy, and the legacy one, for the accounts that earlier builds linked with it
// (`legacyServiceIDs`, taken once per installation from their token dictionary). The crawl
// switches the application in use per account; linking always uses the current one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "connectors/microsoft/MicrosoftGraphRecords.h"
#include "connectors/microsoft/MsalProvider.h"
#include "core/CrawlStateEntries.h"
#include "parsers/DataParser.h"
#include "sync/FetchLoop.h"
#include "sync/ItemIndexing.h"
#include "sync/PagedListing.h"
#include "sync/RequestAndWait.h"

namespace quillfern::microsoft {

class MicrosoftProvider : public MsalProvider {
 public:
  static constexpr const char* kProviderName = "Microsoft";
  static constexpr std::int64_t kServiceCode = 4;
  static constexpr const char* kLegacyMigratedKey = "quillfern_legacy_accounts_migrated";

  using Options = MsalProviderOptions;

  // Migrates the legacy account list, then makes the current application.
  MicrosoftProvider(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler,
                    Options options);

  void addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) override;
  void removeSource(const Uuid& accountID, std::int64_t sourceID) override;
  void removeAccount(const Uuid& accountID) override;

  // Keeps the application in use when it is of the kind asked for; otherwise makes the other
  // one, and keeps the old one when that fails.
  void configureMSALApplication(bool legacy);
  bool isLegacyContext() const { return legacyContext(); }
  void migrateLegacyAccounts();
  std::vector<std::string> legacyServiceIDs() const;
  // Deletes the account's (or that source's: 0 mail, 1 files, 2 calendars; -1 all) vectors,
  // index, crawl and keyword rows; the whole account also loses its token item.
  void removeAccount(const Uuid& accountID, std::int64_t source);

  // ---- The crawl (crawler task)
  // Turns a Graph reply that is no usable record (status 400 or above, or a body that does
  // not decode) into an alert, and a 401 into status 1 of the account being crawled.
  void reportServiceError(const std::string& accountID, long status, const std::string& body);
  std::optional<Uuid> currentlyCrawlingID() const { return currentlyCrawlingID_; }

  // ---- Index data (crawler task)
  static constexpr std::int32_t kMailTable = 7;      // MicrosoftMail
  static constexpr std::int32_t kFileTable = 6;      // MicrosoftFile
  static constexpr std::int32_t kCalendarTable = 9;  // MicrosoftCalendar

  // Writes the row of a message handed to indexing (status 7) and indexes its text: status 2,
  // or 8 when there is no text.
  // `stop` when what the text gave could not be stored: the row is pending again.
  FetchOutcome indexMail(const MicrosoftMailEntry& entry, const std::string& text);
  // The same with the index step left to the fetch loop.
  FetchedAhead indexMailAhead(const MicrosoftMailEntry& entry, std::string text);
  // Writes the row of a listed event (status 7), indexes its text under the calendar's name
  // with its start and end, and sets status 2.
  void indexEvent(const MicrosoftEventEntry& entry, const std::string& text,
                  const std::string& calendarName);
  // Writes the row of a downloaded file (status 7) and indexes its text under its name:
  // status 2, or 8 when there is no text.
  FetchOutcome indexFile(const MicrosoftFileEntry& entry, const std::string& text);
  FetchedAhead indexFileAhead(const MicrosoftFileEntry& entry, std::string text);
  FetchOutcome finishIndexStep(IndexStep step, const std::string& accountID,
                               const std::string& itemID, std::int64_t source);
  // Rows left at 7 by an interrupted indexing: their index data goes; a mail row becomes
  // pending again, a file or event row goes (the next listing finds it anew).
  void purgeMarkedRecords(const std::string& accountID);
  // After a complete listing: the rows (with their index data) not in `listed`; nothing when
  // the listing saw no item at all.
  void deleteRemoved(const std::string& accountID, std::int64_t source,
                     const std::vector<std::string>& listed);

 protected:
  void crawlPass() override;
  void postAuthFinished(bool accepted) override;
  QuillfernAuthRequestResponse linkedResponse(const Uuid& accountID, const std::string& username,
                                              const std::vector<std::int64_t>& sources) override;
  std::vector<std::string> silentScopes(const std::string& accountID) const override;

 private:
  enum class AccountOutcome { next, endPass };
  AccountOutcome crawlAccount(const std::string& accountID);
  // The mail source: true when its listing was complete and every pending message fetched.
  bool crawlMail(const std::string& accountID);
  // The mailbox listing into pending rows and `mailIDs_`; true when its last page was read.
  bool listMails(const std::string& accountID);
  FetchedAhead fetchMail(const std::string& accountID, const std::string& messageID);
  // The text of the message's readable attachments, each after one space; the fetch loop's
  // outcome when the message must wait for them (a fault of the moment, a refused token).
  std::expected<std::string, FetchOutcome> fetchAttachments(const std::string& accountID,
                                                            const std::string& messageID);
  // The file source: true when every drive was walked without a failed page and every
  // pending file downloaded.
  bool crawlFiles(const std::string& accountID);
  // The ids of the drives to walk, in reply order; absent when the list could not be read.
  std::optional<std::vector<std::string>> listDrives(const std::string& accountID);
  // The walk of the drives, a page at a time, between the downloads.
  struct DriveWalk;
  // Reads the walk's next folder page (or begins the next folder or drive); false once the
  // walk has ended: every drive walked, or cut short by a pause or a fault of the moment.
  bool walkPage(const std::string& accountID, DriveWalk& walk);
  ListingPage readFolderPage(const std::string& accountID, DriveWalk& walk,
                             const std::string& folder, const std::string& next);
  // One listed item of a folder page; a folder joins `folders` unless it was walked already,
  // a file left pending joins `pending`.
  void processDriveItem(const std::string& accountID, const MicrosoftItemResponse& item,
                        DriveWalk& walk);
  FetchedAhead downloadFile(MicrosoftFileEntry entry);
  FetchedAhead processDownloadedFile(const std::string& body, long status,
                                     MicrosoftFileEntry entry);
  void crawlCalendars(const std::string& accountID, bool firstPass);
  // Calendar id to name, each calendar once; empty when the list could not be read.
  std::map<std::string, std::string> listCalendars(const std::string& accountID);
  // True when the calendar's events were read to their last page.
  bool listEvents(const std::string& accountID, const std::string& calendarID,
                  const std::string& calendarName, bool firstPass);
  void processEvents(const std::string& accountID, const std::string& calendarName,
                     const std::vector<MicrosoftEventResponse>& events);

  // What a reply that brought no usable record tells the user and the source's due rule
  // (`reportReplyFault` with this provider's permission alert).
  static constexpr std::int64_t kPermissionExpiry = 600;
  ReplyFault failedReply(const std::string& accountID, const WaitedReply& reply,
                         std::string_view kind);
  // The page of a listing (`Responses`, whose `value` is its list) that a reply brings, or
  // what the listing does without one: stop, ask again after a time-out, or fail. An error
  // reply is never a page (read as one, it would look like the listing's last), nor is a body
  // without its list (an error under 200, "{}": read as an empty last page, it would delete
  // every item not yet listed). `kind` names the crawler, `what` the list in the log.
  template <typename Responses>
  std::pair<PageRead, std::optional<Responses>> listingPage(const std::string& accountID,
                                                            const WaitedReply& reply,
                                                            std::string_view kind,
                                                            std::string_view what) {
    if (reply.stopped) return {PageRead::stopped, std::nullopt};
    if (reply.timedOut) return {PageRead::timedOut, std::nullopt};
    if (!reply.succeeded()) {
      failedReply(accountID, reply, kind);
      return {PageRead::failed, std::nullopt};
    }
    auto page = readList<Responses>(accountID, reply, what);
    return {page ? PageRead::page : PageRead::failed, std::move(page)};
  }
  // The list a succeeded reply brings, or nothing (logged and reported) for a body that does
  // not decode or has no list.
  template <typename Responses>
  std::optional<Responses> readList(const std::string& accountID, const WaitedReply& reply,
                                    std::string_view what) {
    auto list = decodeGraphReply<Responses>(reply.reply->body);
    if (list && list->value) return std::move(*list);
    unreadablePage(accountID, reply, what,
                   list ? std::string("without its list") : list.error().message());
    return std::nullopt;
  }
  void unreadablePage(const std::string& accountID, const WaitedReply& reply, std::string_view what,
                      const std::string& why);
  // The alert of a listing that ended without its last page for a reason no page reported: a
  // time-out on every try (network alert; the source's pass ends), or an endless listing.
  void endListing(const std::string& accountID, ListingEnd end, std::string_view what);
  // The byte cap of file content, mail messages and their attachments: the crawl's size limit.
  std::size_t contentCap() const;
  // Whether the source loops go on: not paused, and no account linked since this account's
  // pass began unless it is on its first pass.
  bool sourceMayGoOn() const;

  // Crawler task only.
  DataParser parser_;
  FetchLoop fetchLoop_;
  std::vector<std::string> mailIDs_;
  std::vector<std::string> fileIDs_;
  // The files the listing under way gave a size within the cap: a download of such a file
  // that passes the cap is cut or garbled, not the file. (The listed size is not compared
  // otherwise: Graph's often differs from the bytes a download brings, Office and PDF files on
  // SharePoint above all, with the file intact.)
  std::unordered_set<std::string> listedWithinCap_;
  std::vector<std::string> eventIDs_;
  std::optional<Uuid> currentlyCrawlingID_;
  bool initialCrawlPending_ = false;

  mutable std::mutex legacyMutex_;
  std::vector<std::string> legacyServiceIDs_;
};

}  // namespace quillfern::microsoft
