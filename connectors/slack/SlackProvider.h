// The provider of the Slack service (service code 3, provider "Slack"; sources 0 Groups,
// 1 Channels, 2 Direct Messages). A sign-in opens Slack's authorization page in the sign-in
// window with a desktop browser's user agent; the window catches the redirect to the maker's
// Slack page and posts it, the account hub hands it back here, and the code is exchanged for
// the user token, kept in the keyring under the account's upper-case id. A redirect counts only
// for the sign-in under way and only with that sign-in's `state`.
//
// A crawl pass goes over every linked Slack account whose "message" kind is due: it lists the
// account's conversations, reads each one's messages after its paging mark, and indexes every
// page as a batch of the channel's one document (table 5). Channels that are gone, and pieces
// older than the crawl-age cut-off, are removed only after a complete listing and a pass in
// which every channel was read. Every request is one blocking step of the crawler task; an
// error reply (status 400 or more), or a 200 body without its list, is never read as a page.
//
// A fault of the moment (throttling, an outage, a time-out, a cut reply) ends the account's
// pass where it met it and changes no row; a 429 or 503 holds the "message" kind off for the
// server's Retry-After, or the crawler's back-off. A refused token (401) is the account's
// permission failure. A listing whose cursor comes back or whose page repeats the last ends
// as failed, with its alert.
//
// Threads: `addAccount` runs on the main thread; the token exchange completes on the REST
// session's threads. `crawl` runs on the crawler task; removals run on the hub's utility queue
// and wait for a running pass to let go (ProviderBase).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectors/slack/SlackApiRecords.h"
#include "connectors/slack/SlackConfiguration.h"
#include "core/CrawlStateEntries.h"
#include "runtime/Network.h"
#include "sync/FetchLoop.h"
#include "sync/OAuthProvider.h"
#include "sync/PagedListing.h"
#include "sync/RequestAndWait.h"
#include "sync/SignInWindow.h"
#include "sync/webview/AuthWebviewRedirectReceivedObserver.h"

namespace quillfern::slack {

// The sign-in under way: the sources it grants, and the `state` its redirect must carry.
struct SlackSignIn {
  Uuid accountID;
  std::vector<std::int64_t> sources;
  std::string state;
  std::string authorizationURL;
};

class SlackProvider : public OAuthProvider<SlackSignIn> {
 public:
  static constexpr const char* kProviderName = "Slack";
  static constexpr std::int64_t kServiceCode = 3;
  static constexpr std::int32_t kTableID = 5;
  static constexpr const char* kAuthorizePath = "/oauth/v2/authorize";
  static constexpr const char* kTokenPath = "/api/oauth.v2.access";
  static constexpr const char* kListPath = "/api/conversations.list";
  static constexpr const char* kHistoryPath = "/api/conversations.history";
  static constexpr const char* kIdentityPath = "/api/auth.test";

  struct Options : OAuthProviderOptions {
    std::optional<SlackConfiguration> configuration;  // absent: from the settings
    SignInWindowOpener openSignInWindow;              // empty: no sign-in window opens
    // Whole-transfer limit of each request of a crawl pass.
    std::chrono::milliseconds requestTimeout{300'000};
  };

  SlackProvider(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler,
                Options options);
  ~SlackProvider() override;

  std::optional<std::string> missingConfiguration() const override {
    if (!configuration_.clientId.empty()) return std::nullopt;
    return SlackConfiguration::kClientIdKey;
  }
  void addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) override;
  void completeAuthorization(const std::string& redirectURL,
                             AuthorizationCompletion completion) override;
  void removeAccount(const Uuid& accountID) override;
  void removeSource(const Uuid& accountID, std::int64_t sourceID) override;

  const SlackConfiguration& configuration() const { return configuration_; }
  void processTokenResponse(const std::string& body, const Uuid& accountID,
                            const std::vector<std::int64_t>& sources,
                            const AuthorizationCompletion& completion);

  // ---- The crawl. Account ids are upper-case UUID texts.
  // The listed channels that this account owns or nobody owns yet.
  std::vector<SlackChannelResponse> listChannels(const std::string& accountID);
  // Reads the channel's history after its mark, as the fetch loop takes an item: fetched when
  // every page was read (or Slack refused the channel, whose row says so); a fault of the
  // moment on this channel alone waits on its back-off.
  FetchOutcome fetchChannelHistory(SlackChannelEntry entry);
  // Stores the row and indexes one page's text, its pieces stamped with `pieceTime`; false
  // when what the text gave could not be stored (`refused`: because the store refused it).
  bool indexChannel(const SlackChannelEntry& entry, const std::string& text, double pieceTime,
                    bool& refused);

  void deleteRemovedChannels(const std::string& accountID);
  // Classifies Slack's error answer and raises its alert.
  void reportServiceError(const std::string& accountID, std::string_view body);
  // The crawl row of a listed channel, before any history is read.
  static SlackChannelEntry entryOf(const SlackChannelResponse& channel,
                                   const std::string& accountID);

 protected:
  void crawlPass() override;

 private:
  using SignIn = SlackSignIn;

  std::string apiHost() const override { return configuration_.apiHost; }
  void crawlAccount(const std::string& accountID, const std::string& token,
                    const std::string& displayName);
  WaitedReply waitFor(const Network::Request& request) const;
  // The team a listed conversation belongs to: its own, else the one its row was given, else
  // the token's workspace.
  std::string teamOf(const std::string& accountID, const SlackChannelResponse& channel);
  // What a reply that is no page means, with its alert and hold-off.
  enum class PageFault {
    ofTheMoment,  // throttling, an outage, no reply, a refused token: the pass ends here;
                  // a fault of one history's own (a 500, a garbled body): that channel waits
    refused,      // Slack refused the request itself (a history: the channel's row turns 3)
    notAPage,     // an answer that is no page (`{}`, an error body under 200, a list page
                  // too large)
  };
  PageFault reportPageFault(const std::string& accountID, const WaitedReply& reply, bool listing);
  // The alert of a listing that timed out on every try or repeated itself.
  void reportListingEnd(const std::string& accountID, ListingEnd end);
  // The account's permission failure: its status, and the permission alert.
  void permissionFailed(const std::string& accountID);
  bool passShouldStop() const;
  // Pieces, vectors and keyword rows of the channel, and its row.
  void wipeChannel(const std::string& accountID, const std::string& channelID);
  // The vectors, Indexing rows and piece keyword rows of these pieces.
  void dropPieces(const std::string& accountID, const std::vector<std::uint64_t>& ids);
  // Pieces of the channel written after its mark by a pass that did not reach the last page.
  void dropPiecesAfterMark(const std::string& accountID, const std::string& channelID, double mark);
  void removeStored(const Uuid& accountID, std::int64_t source);

  SlackConfiguration configuration_;
  SignInWindowOpener openSignInWindow_;
  std::chrono::milliseconds requestTimeout_;
  std::shared_ptr<AuthWebviewRedirectReceivedObserver> webviewRedirectObserver_ =
      std::make_shared<AuthWebviewRedirectReceivedObserver>();

  // State of the account pass under way; the crawler task alone touches it.
  std::optional<Uuid> currentlyCrawlingID_;
  Network::NetworkTask networkTask_;
  std::vector<std::string> channelIDs_;
  // The workspace of the pass's token, asked once a pass and only for a conversation that
  // does not name its own ("" when Slack did not say).
  std::optional<std::string> workspaceTeam_;
  bool listingComplete_ = false;
  bool permissionErrorSeen_ = false;
  bool passEnded_ = false;  // a fault of the moment: nothing more is asked in this pass
  // The channels' histories, one item each: their back-offs, and the store's.
  FetchLoop fetchLoop_;

  std::shared_ptr<SignInWindow> window_;  // main thread, under mutex_
  // Alive while the provider is: callbacks check it before reaching back.
  std::shared_ptr<SlackProvider*> self_ = std::make_shared<SlackProvider*>(this);
};

}  // namespace quillfern::slack
