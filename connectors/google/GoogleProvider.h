// The provider of the Google service (service code 1, provider "Google"). A sign-in opens
// Google's authorization page in the user's browser and sends the browser back to a one-request
// receiver on 127.0.0.1 (a fresh port each time); the receiver hands the address to the account
// hub on the main queue, and the hub gives it back here to exchange the code for tokens, keep
// the refresh token in the keyring under the account's upper-case id, and read the account's
// e-mail address.
//
// A redirect counts only for the sign-in under way and only with that sign-in's `state`; the
// exchange proves itself with the PKCE verifier. A second `addAccount` ends the first sign-in:
// its receiver stops, and a redirect of the first is refused.
//
// A crawl pass goes over every linked Google account whose sources are due: it refreshes the
// access token, lists what changed in Gmail (and the other sources), fetches the pending items
// one at a time through the shared fetch loop, indexes their text and removes what vanished.
// Every request of a pass is one blocking step of the crawler task (RequestAndWait). An error
// reply (status 400 or more), an error envelope under a 200 or a page without its list is never
// read as a page or an item. A fault of the moment (no reply, a time-out, a cut or stalled body,
// 408, 429, 5xx, a rate-limited 403) leaves the item pending, ends the source's pass and raises
// the network alert; the pass's first 401 refreshes the token and asks again. List pages and
// records are capped at kListReplyMaxBytes under a whole-transfer limit; content (downloads,
// exports, messages, attachments) at the crawl's size limit under the session's stall limit.
//
// Threads: `addAccount` and `completeAuthorization` run on the main thread; the sign-in's
// replies are handled on the REST session's threads, which also call the completion. `crawl`
// and everything it calls run on the crawler task; removals run on the hub's utility queue and
// wait for a running pass to let go (ProviderBase), so nothing a pass writes outlives them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connectors/google/GoogleApiRecords.h"
#include "connectors/google/GoogleConfiguration.h"
#include "core/CrawlStateEntries.h"
#include "parsers/DataParser.h"
#include "runtime/Error.h"
#include "runtime/Network.h"
#include "sync/FetchLoop.h"
#include "sync/ItemIndexing.h"
#include "sync/OAuthProvider.h"
#include "sync/PagedListing.h"
#include "sync/ReplyFault.h"
#include "sync/RequestAndWait.h"

namespace quillfern::google {

// Reports a failed request of a sign-in as `decoding_error` carrying the request's error. The
// prefix names the step for whoever reads the code; it is sent nowhere.
void failAuthorizationRequest(const Error& error, const AuthorizationCompletion& completion,
                              std::string_view messagePrefix);

// A list request of a pass that brought no reply: the network alert for the account, under the
// calling provider's name. The listing then ends as failed.
void logRequestErrorAndAlert(AlertRaiser& alerts, const Error& error, std::string_view accountID,
                             std::string_view serviceName);

class GoogleProvider : public OAuthProvider<BrowserSignIn> {
 public:
  static constexpr const char* kProviderName = "Google";
  static constexpr std::int64_t kServiceCode = 1;
  static constexpr const char* kTokenPath = "/oauth2/v4/token";
  static constexpr const char* kUserinfoPath = "/oauth2/v1/userinfo/";

  struct Options : OAuthProviderOptions {
    std::optional<GoogleConfiguration> configuration;  // absent: from the settings
    BrowserOpener openBrowser;                         // empty: every sign-in fails at once
    // Whole-transfer limit of each list page, record and token request of a crawl pass.
    // Content (downloads, exports, messages, attachments) has none: the session's stall limit
    // ends a transfer that stops moving.
    std::chrono::milliseconds requestTimeout{300'000};
    // Parses on the crawler thread itself rather than in its parser process (tests).
    bool parseInProcess = false;
  };

  static constexpr const char* kMailsPath = "/gmail/v1/users/me/messages";
  static constexpr const char* kFilesPath = "/drive/v3/files";
  static constexpr std::int64_t kDefaultMaxFileSizeMB = 50;
  static constexpr const char* kCalendarListPath = "/calendar/v3/users/me/calendarList";

  GoogleProvider(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler,
                 Options options);
  ~GoogleProvider() override;

  std::optional<std::string> missingConfiguration() const override {
    if (!configuration_.clientId.empty()) return std::nullopt;
    return GoogleConfiguration::kClientIdKey;
  }
  void addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) override;
  void completeAuthorization(const std::string& redirectURL,
                             AuthorizationCompletion completion) override;
  void removeAccount(const Uuid& accountID) override;
  // The account's rows, pieces, vectors and keywords of that source only.
  void removeSource(const Uuid& accountID, std::int64_t sourceID) override;

  // ---- Requests and error replies. Account ids are upper-case UUID texts.
  struct RefreshResult {
    std::string accessToken;  // empty when none was obtained
    bool answered = false;    // a reply came (a refusal), as opposed to none at all
    bool transient = false;   // no reply, an outage or throttling: the network alert was raised
  };
  // A new access token for the stored refresh token; a new refresh token in the reply
  // replaces the stored one.
  RefreshResult refreshAccessToken(const std::string& accountID, const std::string& refreshToken);
  // Classifies a Google error reply, sets the status of the account being crawled and raises
  // the matching alert (with `raiseAlert`).
  // `status` is the reply's HTTP status (0 without one); it classifies the failure first.
  void reportServiceError(const std::string& accountID, long status, std::string_view body,
                          bool raiseAlert);
  // Withdraws the account's permission alert and forgets its recent permission errors.
  void clearPermissionAlerts(const std::string& accountID);

  // ---- Index upkeep.
  // The index step of a fetched mail or Drive file whose entry is at status 7.
  // The index step; `stop` when what the text gave could not be stored (the row is pending).
  FetchedAhead indexMail(GoogleMailEntry entry, std::string text);
  FetchedAhead indexFile(GoogleFileEntry entry, std::string text);
  FetchOutcome finishIndexStep(IndexStep step, const std::string& accountID,
                               const std::string& itemID, std::int64_t source);
  // Drops the index data of rows left at 7 by an interrupted pass.
  void purgeMarkedRecords(const std::string& accountID);
  // After a complete listing: removes the stored items the listing did not see.
  void deleteRemovedMails(const std::string& accountID);
  // After a complete listing: the items of `table` that a rebuild of it lost and the listing
  // did not bring back go (see removeUnlistedItems).
  void removeUnlisted(SourceTable table, const std::string& accountID,
                      const std::vector<std::string>& listed);
  void deleteRemovedFiles(const std::string& accountID);
  // The item's pieces, vectors and piece keywords.
  void dropIndexData(const std::string& accountID, const std::string& itemID);

  // ---- Gmail.
  // "after:" and the crawl cut-off as yyyy-MM-dd in the user's zone and locale, unencoded
  // (the client encodes every parameter once).
  std::string gmailQuery(bool initialCrawlPending) const;
  // True when every page of the listing was read.
  bool listMails(const std::string& accountID, bool initialCrawlPending);
  FetchedAhead fetchMail(const std::string& accountID, const std::string& mailID);
  // The attachment's text ("" when it is refused or has none), or how the message's fetch
  // ends when the attachment met a fault of the moment, a refused token or a stop.
  std::expected<std::string, FetchOutcome> fetchMailAttachment(const std::string& accountID,
                                                               const std::string& mailID,
                                                               const std::string& fileName,
                                                               const std::string& attachmentID);

  // ---- Drive, Docs, Sheets and Slides.
  // The Drive query: files modified after the crawl cut-off (UTC), no folders; unencoded.
  std::string driveQuery(bool initialCrawlPending) const;
  // True when every page of the listing was read.
  bool listFiles(const std::string& accountID, bool initialCrawlPending);
  // Lists and fetches the files of both document sources; true when the listing completed
  // and every pending file was fetched.
  bool crawlDocuments(const std::string& accountID, bool initialCrawlPending);
  // One pending file: exported when it is a Google document, else downloaded.
  FetchedAhead fetchFile(const std::string& accountID, const std::string& fileID);
  // "maxFileSize" in bytes (0 or absent: 50 MB), in 64 bits.
  std::uint64_t maxFileBytes() const;

  // ---- Calendar.
  struct EventDescription {
    std::string text;  // before clean-up
    std::string owner;
    std::string startText;
    std::string endText;
  };
  // The descriptive text of an event, its organizer and its start and end texts.
  static EventDescription describeEvent(const GoogleEventResponse& event, bool holidayCalendar);
  static std::string calendarDisplayName(std::string_view calendarID);
  // (timeMin, timeMax) in UTC: 12 months ahead, and back by the crawl age (12 months for a
  // holiday calendar).
  std::pair<std::string, std::string> calendarTimeWindow(bool isHolidayCalendar,
                                                         bool initialCrawlPending) const;
  // A start or end text as seconds since 1970 (a time of day in the event's zone is taken as
  // that time of day on the user's clock; a date as midnight UTC); absent when it does not read.
  static std::optional<std::int32_t> parseEventTime(std::string_view text);
  bool isHolidayCalendar(std::string_view calendarID) const;
  // True when every page of the calendar's events was read.
  bool listEvents(const std::string& accountID, const std::string& calendarID,
                  bool initialCrawlPending);
  void deleteRemovedEvents(const std::string& accountID);

  // Passes in a row in which an item of the account's source failed (0 mail, 1 files, 3
  // events).
  int failingPasses(const std::string& accountID, std::int64_t source,
                    const std::string& itemID) const;

 protected:
  void crawlPass() override;

 private:
  // One account's pass after its token was refreshed.
  void crawlAccount(const std::string& accountID, const std::string& accessToken,
                    const std::vector<std::int64_t>& dueSources, const std::string& displayName);
  // The mail source of the pass; false when it did not complete.
  bool crawlMail(const std::string& accountID);
  void crawlCalendars(const std::string& accountID);
  // Writes the event's row; its index step joins the page's `batch`.
  void indexEvent(const std::string& accountID, const GoogleEventResponse& event, bool holiday,
                  const std::string& calendarName, IndexBatch& batch);
  // What a source checks before each item: the pause, or a new account while this one is not
  // on its first pass.
  bool sourceShouldStop() const;
  // The shared loop over the pending rows of one table of the account.
  FetchLoop::Source pendingSource(const std::string& accountID, std::int64_t source,
                                  std::function<FetchedAhead(const std::string&)> fetch);
  // A list page or record of the pass: the list reply cap and the whole-transfer limit.
  Network::Request passRequest(std::string path) const;
  // Makes a request one for content: the crawl's size limit, no whole-transfer limit.
  void asContent(Network::Request& request) const;
  WaitedReply waitFor(const Network::Request& request) const;
  // A request of the pass; on the pass's first 401 the token is refreshed and the request sent
  // once more.
  WaitedReply send(Network::Request request);
  void adoptAccessToken(const std::string& accessToken);
  // A fault of the moment in source `kind`: the network alert, the source's pass ends, and a
  // reply that asks to wait holds the source off.
  void reportTransient(const std::string& accountID, const WaitedReply& reply,
                       std::string_view kind);
  // One page of a listing, sent and waited for: its body, or how the page read when there is
  // none to decode (logged as "Error processing google <what> ..."), its alert raised. An error
  // reply (or an error envelope under a 200) would decode as an empty last page and make the
  // listing look complete, so it is never a page.
  std::expected<std::string, PageRead> listingPageBody(
      const std::string& accountID, std::string path,
      const std::map<std::string, std::string>& parameters, std::string_view kind,
      std::string_view what);
  PageRead failedPage(const std::string& accountID, const WaitedReply& reply, ReplyFault fault,
                      std::string_view kind, std::string_view what);
  // A 200 page that is not a page (no list, not the record): the read alert, a failed page.
  PageRead notAPage(const std::string& accountID, std::string_view what,
                    const std::string& problem);
  // The alert of a listing that ended without completing (a failed page raised its own).
  void endListing(const std::string& accountID, ListingEnd end, std::string_view what);
  // The outcome of an item's failed reply; `alertRefusal` tells the user of a refusal too. A
  // reply past its cap is taken for a garbled record: content past it is its caller's to judge.
  // `requested`: the item's own request, or a part of it (an outage of a part is the item's).
  FetchOutcome failedItem(const std::string& accountID, const WaitedReply& reply, ReplyFault fault,
                          std::string_view kind, bool alertRefusal,
                          Requested requested = Requested::item);
  // A fault of the moment of the item alone (`what` for the log): it waits on its back-off, the
  // pass goes on; the account's first such fault raises the network alert.
  FetchOutcome itemFault(const std::string& accountID, const std::string& what);
  // A 200 item body that does not read.
  FetchOutcome unreadableItem(const std::string& accountID, std::string_view body);
  void raiseFailure(const std::string& accountID, GoogleFailure failure, bool raiseAlert);
  FetchedAhead fetchGoogleDoc(GoogleFileEntry entry);
  FetchedAhead downloadFile(GoogleFileEntry entry, const std::string& extension);
  // An export request of the pass: its own client on the document host.
  WaitedReply exportRequest(const std::pair<std::string, std::string>& address);
  // The outcome of a failed content reply of a file (over the size limit: unreadable).
  FetchOutcome contentFault(GoogleFileEntry& entry, const WaitedReply& reply, bool alertRefusal);
  // A revision that gives no text (refused by the parser, larger than the limit): the row at
  // kUnreadable, the earlier text gone with it.
  bool markFileUnreadable(GoogleFileEntry entry);
  // A download that does not match the size the listing gave (`capped`: it passed the size
  // limit the listing said it fits): a fault of the moment, not a new revision; the file
  // waits on its back-off. Absent when the body is as listed, or the listing gave no size.
  std::optional<FetchOutcome> wrongSizeDownload(const GoogleFileEntry& entry,
                                                const WaitedReply& reply);
  void removeStored(const Uuid& accountID, std::int64_t source);

  using SignIn = BrowserSignIn;

  std::string apiHost() const override { return configuration_.apiHost; }
  void handleTokenReply(const std::string& body, const Uuid& accountID,
                        const AuthorizationCompletion& completion);
  // Reads the user's address; the refresh token is stored only when it is the account's own.
  void fetchUserEmail(const std::string& accessToken, const std::string& refreshToken,
                      const Uuid& accountID, std::vector<std::int64_t> granted,
                      const AuthorizationCompletion& completion);
  // Tells the hub that the sign-in `number` failed before any redirect came (main queue).
  void failSignIn(std::uint64_t number, Error error);

  GoogleConfiguration configuration_;
  BrowserOpener openBrowser_;
  std::chrono::milliseconds requestTimeout_;
  DataParser parser_;
  FetchLoop fetchLoop_;

  // State of the account pass under way; the crawler task alone touches it.
  std::optional<Uuid> currentlyCrawlingID_;
  bool initialCrawlPending_ = false;
  Network::NetworkTask networkTask_;
  std::string accessToken_;
  std::string passAccount_;         // the account of the pass under way
  bool refreshedInPass_ = false;    // its token was refreshed after a 401
  bool transientInSource_ = false;  // the source under way met a fault of the moment
  std::vector<std::string> mailIDs_;
  std::vector<std::string> fileIDs_;
  // The sizes the listing under way gave its files: a download of another size is cut short.
  std::unordered_map<std::string, std::uint64_t> listedSizes_;
  std::vector<std::string> eventIDs_;
  // Files tried in this account's pass: both document sources share them.
  std::unordered_set<std::string> filesTried_;
  // The documents' fetch loop ran in this pass: a second run continues the pass.
  bool documentsRunInPass_ = false;

  // Alive while the provider is: receivers' outcomes check it before reaching back.
  std::shared_ptr<GoogleProvider*> self_ = std::make_shared<GoogleProvider*>(this);
};

}  // namespace quillfern::google
