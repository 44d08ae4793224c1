// The provider of the Box service (service code 6, provider "Box", crawl table BoxFile,
// table_id 11). A sign-in opens Box's authorization page in the sign-in window; Box sends the
// window to the maker's web address followed by "/box", which the window catches and posts;
// the account hub hands the address back here. Only the sign-in under way counts, and only
// with its own `state`. The code is exchanged for tokens, the current user is checked, and the
// refresh token is kept in the keyring under the account's upper-case id.
//
// Box's refresh tokens are single-use: every refresh answers with a new one, which replaces the
// stored one. The refresh that opens each crawl of an account therefore always runs to its
// end, even when the crawl has stopped waiting for it, and its end saves the rotated token.
//
// A crawl pass goes over every linked Box account that is due: refresh, walk of every folder
// from the root "0" (pages of 1000 items), one row per file that passes the filters, the
// pending files fetched one at a time through the shared fetch loop, parsed and indexed, and
// the files that are gone removed after a complete walk. An error answer (status 400 or more)
// is never read as a page or as a file, nor is a 200 page without its `entries`.
//
// Faults of the moment (throttling, an outage, a time-out, a cut reply) cost nothing: the pass
// of the account ends where it met one, every row stays as it was, and a 429 or 503 holds the
// account's "doc" kind off for the server's Retry-After (or the crawler's back-off). The first
// 401 of a pass refreshes the access token once and repeats that request; only a 401 after it
// is the account's permission failure. A folder listing that repeats itself (a page of items
// already seen in the folder, or past the page limit) ends as failed.
//
// Threads: `addAccount` and `completeAuthorization` run on the main thread; the sign-in's
// answers are handled on the REST session's threads, which also call the completion. `crawl`
// and everything it calls run on the crawler task; removals run on the hub's utility queue and
// wait for a running pass to let go (ProviderBase).
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "connectors/box/BoxApiRecords.h"
#include "connectors/box/BoxConfiguration.h"
#include "connectors/google/GoogleProvider.h"
#include "core/CrawlStateEntries.h"
#include "parsers/DataParser.h"
#include "runtime/Network.h"
#include "sync/FetchLoop.h"
#include "sync/OAuthProvider.h"
#include "sync/PagedListing.h"
#include "sync/RequestAndWait.h"
#include "sync/SignInWindow.h"
#include "sync/webview/AuthWebviewRedirectReceivedObserver.h"

namespace quillfern::box {

// The sign-in under way: its window, and the `state` its redirect must carry.
struct BoxSignIn {
  Uuid accountID;
  std::string state;
  std::string authorizationURL;
  std::shared_ptr<SignInWindow> window;
  std::uint64_t number = 0;
};

class BoxProvider : public OAuthProvider<BoxSignIn> {
 public:
  static constexpr const char* kProviderName = "Box";
  static constexpr std::int64_t kServiceCode = 6;
  static constexpr std::int32_t kTableID = 11;  // BoxFile
  static constexpr const char* kTokenPath = "/oauth2/token";
  static constexpr const char* kUserPath = "/2.0/users/me/";
  static constexpr const char* kAuthorizePath = "/api/oauth2/authorize";
  static constexpr const char* kDefaultAccountName = "Box Account";
  static constexpr std::int64_t kPageSize = 1000;
  static constexpr std::int64_t kDefaultMaxFileSizeMB = 50;

  struct Options : OAuthProviderOptions {
    std::optional<BoxConfiguration> configuration;  // absent: from the settings
    SignInWindowOpener openSignInWindow;            // empty: every sign-in fails at once
    // How long the crawl waits for each answer but a download's, which only the session's
    // stall limit ends (a large file on a slow link takes what it takes).
    std::chrono::milliseconds requestTimeout{300'000};
    // Whole-transfer limit of a token refresh, longer than the wait: a rotated token that
    // arrives late is still saved.
    std::chrono::milliseconds refreshTransferTimeout{1'200'000};
    // Parses on the crawler thread itself rather than in its parser process (tests).
    bool parseInProcess = false;
  };

  BoxProvider(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler,
              Options options);
  ~BoxProvider() override;

  const BoxConfiguration& configuration() const { return configuration_; }

  std::optional<std::string> missingConfiguration() const override {
    if (!configuration_.clientId.empty()) return std::nullopt;
    return BoxConfiguration::kClientIdKey;
  }
  void addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) override;
  void completeAuthorization(const std::string& redirectURL,
                             AuthorizationCompletion completion) override;
  void removeAccount(const Uuid& accountID) override;

  // ---- Tokens and error answers. Account ids are upper-case UUID texts.
  struct RefreshResult {
    std::string accessToken;  // empty when none was obtained
    bool answered = false;    // the token endpoint answered, as opposed to nothing at all
    // The endpoint failed for the moment (5xx, 408, 429, a cut reply): no refusal of the token.
    bool transient = false;
    std::optional<std::chrono::seconds> retryAfter;  // of a 429 or 503 answer
    long status = 0;                                 // of the answer; 0 without one
  };
  // A new access token for the stored refresh token. The transfer runs to its end whatever
  // the wait: the rotated refresh token of the answer replaces the stored one when it comes.
  RefreshResult refreshAccessToken(const std::string& accountID, const std::string& refreshToken);
  // Classifies an error answer (by its body, else by its HTTP status), sets the status of the
  // account being crawled and raises the matching alert (with `raiseAlert`).
  void reportServiceError(const std::string& accountID, std::string_view body, long httpStatus,
                          bool raiseAlert);

  // ---- The walk and the downloads.
  // True when every page of every folder was read.
  bool listFolderItems(const std::string& accountID, bool initialCrawl);
  FetchedAhead downloadFile(const std::string& accountID, const std::string& fileID);
  // `stop` when what the text gave could not be stored: the row is pending again.
  FetchedAhead indexFile(BoxFileEntry entry, std::string text);
  void purgeMarkedRecords(const std::string& accountID);
  void deleteRemovedFiles(const std::string& accountID);
  // "maxFileSize" in bytes (0 or absent: 50 MB), in 64 bits.
  std::uint64_t maxFileBytes() const;
  // Passes in a row in which a file of the account failed.
  int failingPasses(const std::string& accountID, const std::string& fileID) const;

 protected:
  void crawlPass() override;

 private:
  struct WalkState;
  using SignIn = BoxSignIn;
  struct PendingRefresh;

  void crawlAccount(const std::string& accountID, const std::string& accessToken,
                    const std::string& displayName);
  // One page of a folder read at `offset`, as the paged listing takes it.
  ListingPage processFolderItems(const WaitedReply& reply, WalkState& walk, std::int64_t offset,
                                 bool initialCrawl, bool canCrawlImages,
                                 const std::string& accountID);
  // A request of the pass: on the pass's first 401 the access token is refreshed once and the
  // request, made afresh by `make`, goes out again.
  WaitedReply passCall(const std::string& accountID, const std::function<Network::Request()>& make);
  // A fault that ends the account's pass: its alert, the hold-off a 429 or 503 asks for, and
  // no further request of the pass.
  void endPassAfter(const std::string& accountID, const WaitedReply& reply);
  // The alert of a fault of the moment: the network's without a reply, the status's with one.
  void alertFault(const std::string& accountID, const WaitedReply& reply);
  void processFile(const BoxItemResponse& item, bool initialCrawl, bool canCrawlImages,
                   const std::string& accountID);
  // Drops a file's pieces, vectors, keywords and row.
  void forgetFile(const std::string& accountID, const std::string& fileID);
  Network::Request passRequest(std::string path) const;
  bool sourceShouldStop() const;
  void clearPermissionAlerts(const std::string& accountID);
  // A revision the parser refuses: the row at kUnreadable, the earlier text gone with it.
  bool markUnreadable(BoxFileEntry entry);

  std::string apiHost() const override { return configuration_.apiHost; }
  void processTokenResponse(const RestReply& reply, const Uuid& accountID,
                            const AuthorizationCompletion& completion);
  void fetchUserEmail(const Uuid& accountID, const std::string& accessToken,
                      std::optional<std::string> refreshToken,
                      const AuthorizationCompletion& completion);
  void processUserinfoResponse(const RestReply& reply, const Uuid& accountID,
                               const std::optional<std::string>& refreshToken,
                               const AuthorizationCompletion& completion);
  // The answer of a refresh, whenever it arrives: saves a rotated token.
  void processRefreshResponse(const std::expected<RestReply, Error>& reply, PendingRefresh& pending,
                              const std::string& accountID);
  void closeWindowLater(std::shared_ptr<SignInWindow> window);
  void closedByUser(std::uint64_t number);
  void redirected(const std::string& url);

  BoxConfiguration configuration_;
  SignInWindowOpener openSignInWindow_;
  std::chrono::milliseconds requestTimeout_;
  std::chrono::milliseconds refreshTransferTimeout_;
  DataParser parser_;
  FetchLoop fetchLoop_;
  std::shared_ptr<AuthWebviewRedirectReceivedObserver> webviewRedirectObserver_;

  // State of the account pass under way; the crawler task alone touches it.
  std::optional<Uuid> currentlyCrawlingID_;
  bool initialCrawlPending_ = false;
  Network::NetworkTask networkTask_;
  std::vector<std::string> fileIDs_;
  // The sizes this pass's listing gave, by file: a download of another size is no revision.
  std::unordered_map<std::string, std::uint64_t> listedSizes_;
  bool refreshedInPass_ = false;  // the pass's one refresh after a 401 was spent
  bool passEnded_ = false;        // a transient fault or a refused token: no further request

  // Late answers reach the provider through this, under its lock: the destructor clears it,
  // so an answer either finds the provider whole or not at all. Recursive: a handler may
  // start the next request, whose failure can complete at once on the same thread.
  struct Life {
    std::recursive_mutex mutex;
    BoxProvider* provider = nullptr;
  };
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
};

}  // namespace quillfern::box
