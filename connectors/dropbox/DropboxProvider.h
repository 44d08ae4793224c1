// The provider of the Dropbox service (service code 2, provider "Dropbox"), over our own REST
// calls to Dropbox's API.
//
// Sign-in: `addAccount` opens Dropbox's authorization page in the user's browser (code flow
// with PKCE, no client secret, offline access, three read scopes) and sends the browser back to
// a one-request receiver on 127.0.0.1. A redirect counts only with its sign-in's `state`; the
// code is exchanged for tokens, which are kept in the keyring under the user identifier of the
// reply, and that identifier goes to the account hub (`handleSDKAuthorization`) on the main
// queue. The hub hands it back to `completeSDKAuthorization`, which stores it under the account
// being linked and reads the account's e-mail address. A sign-in that fails, is refused, times
// out or comes back with a wrong `state` reaches no provider: the browser gets its page, the
// failure goes to the remote log, and the account being linked stays as it was.
//
// Crawl: every request of a pass is one blocking step of the crawler task. The whole Dropbox
// is listed page by page; each listed file is compared with its row by revision, and a new or
// changed file is downloaded (by its revision, capped at "maxFileSize") and indexed before the
// next entry is looked at, through the shared fetch loop. Files no longer listed are removed
// only after the last page. An expired access token is refreshed once and the call repeated.
// A fault of the moment (throttling, an outage, a time-out, a cut reply) ends the account's
// pass where it met it and costs no file; a 429 or 503 holds the "doc" kind off for the
// server's Retry-After, or the crawler's back-off. A page that repeats the last, a cursor that
// comes back, or a listing past the page limit ends as failed: nothing is removed.
//
// Threads: `addAccount` and `completeSDKAuthorization` run on the main thread; the sign-in's
// replies arrive on the REST session's threads, which also call the completion. `crawl` and
// everything it calls run on the crawler task; removals run on the hub's utility queue and wait
// for a running pass to let go (ProviderBase), so nothing a pass writes outlives them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "connectors/dropbox/DropboxApiRecords.h"
#include "connectors/dropbox/DropboxCallError.h"
#include "connectors/dropbox/DropboxConfiguration.h"
#include "connectors/dropbox/DropboxTokens.h"
#include "core/CrawlStateEntries.h"
#include "parsers/DataParser.h"
#include "runtime/Error.h"
#include "runtime/Network.h"
#include "sync/FetchLoop.h"
#include "sync/OAuthProvider.h"
#include "sync/RequestAndWait.h"

namespace quillfern::dropbox {

class DropboxProvider : public OAuthProvider<BrowserSignIn> {
 public:
  static constexpr const char* kProviderName = "Dropbox";
  static constexpr std::int64_t kServiceCode = 2;
  static constexpr std::int32_t kTableID = 4;  // DropboxFile
  static constexpr const char* kScopes = "files.metadata.read files.content.read account_info.read";
  static constexpr const char* kRedirectPath = "/oauth2redirect/dropbox";
  static constexpr const char* kAuthorizePath = "/oauth2/authorize";
  static constexpr const char* kTokenPath = "/oauth2/token";
  static constexpr const char* kAccountPath = "/2/users/get_current_account";
  static constexpr const char* kListFolderPath = "/2/files/list_folder";
  static constexpr const char* kContinuePath = "/2/files/list_folder/continue";
  static constexpr const char* kDownloadPath = "/2/files/download";
  static constexpr std::int64_t kPauseExpiry = 120;
  static constexpr std::int64_t kDefaultMaxFileSizeMB = 50;

  struct Options : OAuthProviderOptions {
    std::optional<DropboxConfiguration> configuration;  // absent: from the settings
    BrowserOpener openBrowser;                          // empty: every sign-in fails at once
    // Whole-transfer limit of each request of a crawl pass but the downloads, which only the
    // session's stall limit ends (a large file on a slow link takes what it takes).
    std::chrono::milliseconds requestTimeout{300'000};
    // Parses on the crawler thread itself rather than in its parser process (tests).
    bool parseInProcess = false;
  };

  DropboxProvider(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler,
                  Options options);
  ~DropboxProvider() override;

  std::optional<std::string> missingConfiguration() const override {
    if (!configuration_.appKey.empty()) return std::nullopt;
    return DropboxConfiguration::kAppKeyKey;
  }
  void addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) override;
  void completeSDKAuthorization(const std::string& userID,
                                AuthorizationCompletion completion) override;
  void removeAccount(const Uuid& accountID) override;
  void pauseCrawling() override;

  // The account being linked, until its identifier is stored.
  std::optional<Uuid> idBeingAdded() const;

  // ---- Sign-in steps (main thread; the completion on a session thread).
  void requestAccountInfo(const Uuid& accountID, AuthorizationCompletion completion);
  void reportAuthResult(const std::expected<DropboxAccountResponse, DropboxCallError>& reply,
                        const AuthorizationCompletion& completion, const Uuid& accountID);

  // ---- Crawl steps (crawler task). Account ids are upper-case UUID texts.
  // Lists the account's Dropbox from `path` ("" the root) and fetches what changed; true when
  // the listing reached its last page and every file it kept was handled.
  bool listFiles(const std::string& accountID, const std::string& path, bool firstPass);
  // `listedSize`: the bytes the listing gave for this revision.
  FetchedAhead fetchFile(DropboxFileEntry row, std::uint64_t listedSize);
  // `stop` when what the text gave could not be stored: the row is pending again.
  FetchedAhead indexFile(DropboxFileEntry row, std::string text);
  void deleteRemovedFiles(const std::string& accountID);
  void purgeMarkedRecords(const std::string& accountID);
  void reportServiceError(const std::string& accountID, const DropboxCallError& error);
  // "maxFileSize" in bytes (0 or absent: 50 MB), in 64 bits.
  std::uint64_t maxFileBytes() const;
  // Passes in a row in which the download of a file failed.
  int failingPasses(const std::string& accountID, const std::string& fileID) const;

 protected:
  void crawlPass() override;

 private:
  using SignIn = BrowserSignIn;

  // A call of the pass with the account's tokens: 401 refreshes the access token once and
  // repeats the call. Error replies come back as call errors, never as bodies.
  using Call = std::function<Network::Request(const std::string& accessToken)>;
  struct CallResult {
    std::expected<RestReply, DropboxCallError> reply;
    bool stopped = false;   // abandoned because the pass had to stop
    bool timedOut = false;  // the transfer reached its time-out
    bool capped = false;    // the reply passed the request's byte cap
    std::optional<std::chrono::seconds> retryAfter = std::nullopt;  // asked for by a 429 or 503
  };
  CallResult call(const Call& make);
  // A failed listing page: the table's alert, or where it has none the network alert for a
  // fault of the moment and the read alert for anything else; the wait a 429 or 503 asks for.
  void reportListingFailure(const std::string& accountID, const CallResult& result);
  // Ends the pass after a fault of the moment: no further request goes out to Dropbox.
  void endPass(const std::string& accountID, const CallResult& result);
  // A new access token for the pass's refresh token; false when none was obtained (`error`
  // then says why).
  bool refreshAccessToken(DropboxCallError& error);
  Network::Request rpcRequest(const std::string& host, std::string path,
                              const std::string& accessToken, std::string body) const;
  // What came back from a blocking request: a 200 reply, or why there is none.
  CallResult classify(WaitedReply reply) const;

  // The sign-in's outcomes, on the receiver's thread.
  void handleRedirect(std::uint64_t number, const std::string& redirectURL);
  void failSignIn(const Error& error, std::string_view step);
  std::string apiHost() const override { return configuration_.apiHost; }

  bool sourceShouldStop() const;
  void dropIndexData(const std::string& accountID, const std::string& fileID);
  void deleteStoredFile(const std::string& accountID, const std::string& fileID);
  void markUnreadable(DropboxFileEntry row);
  // A revision the parser refuses: the row at kUnreadable, the earlier text gone with it.
  bool storeUnreadable(DropboxFileEntry row);
  // Whether another linked account's item names the same Dropbox user.
  bool userShared(const std::string& accountID, const std::string& userID);

  DropboxConfiguration configuration_;
  BrowserOpener openBrowser_;
  std::chrono::milliseconds requestTimeout_;
  DataParser parser_;
  FetchLoop fetchLoop_;

  // State of the account pass under way; the crawler task alone touches it.
  std::optional<Uuid> currentlyCrawlingID_;
  bool initialCrawlPending_ = false;
  std::string userID_;
  std::optional<DropboxTokens> tokens_;
  std::vector<std::string> fileIDs_;
  bool permissionFailed_ = false;  // an authorisation or access error in this pass
  bool passEnded_ = false;         // a fault of the moment: nothing more is asked in this pass

  std::optional<Uuid> idBeingAdded_;  // under mutex_
  // Alive while the provider is: receivers' outcomes check it before reaching back.
  std::shared_ptr<DropboxProvider*> self_ = std::make_shared<DropboxProvider*>(this);
};

}  // namespace quillfern::dropbox
