// What the Microsoft and the Teams provider share: the library-shaped application they sign
// in with, the interactive sign-in in the sign-in web view with its linking fields, the
// report of a linking to the account hub, the silent token of a crawl with its alerts and
// service statuses, and the account's token item.
//
// Linking runs in three steps, as the hub expects of both: `addAccount` opens the sign-in
// window; the sign-in's end posts the provider's finished event ("ms_auth_finished" or
// "teams_auth_finished") with whether a user was accepted; the hub then calls
// `completeAuthorization`, which reports that user or `invalid_account`. A failure that
// happens at once (no application, no window) still posts the event once, so the hub's wait
// always ends. The linking fields are written by the main thread and the sign-in's thread,
// under one lock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/microsoft/MicrosoftConfiguration.h"
#include "connectors/microsoft/MsalApplication.h"
#include "connectors/microsoft/MsalInteractiveSignIn.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "runtime/Analytics.h"
#include "runtime/ContentKey.h"
#include "runtime/Keychain.h"
#include "runtime/MainQueue.h"
#include "runtime/URLSessionProtocol.h"
#include "storage/SqlStore.h"
#include "sync/OAuthProvider.h"
#include "sync/ProviderBase.h"
#include "sync/ReplyFault.h"
#include "sync/RequestAndWait.h"
#include "sync/SignInWindow.h"

namespace quillfern::microsoft {

struct MsalProviderOptions : OAuthProviderOptions {
  std::optional<MicrosoftConfiguration> configuration;  // absent: from the settings
  std::string redirectUri;              // empty: "msauth." + the bundle identifier + "://auth"
  SignInWindowOpener openSignInWindow;  // empty: no sign-in can start
  bool parseInProcess = false;          // parse on the crawler's thread, not in the worker
};

class MsalProvider : public ProviderBase {
 public:
  ~MsalProvider() override;

  void completeAuthorization(const std::string& redirectURL,
                             AuthorizationCompletion completion) override;
  void useContentKey(const ContentKey& key) override { encryptKey_ = key; }

  // The application in use (null when none could be made).
  std::shared_ptr<const MsalApplication> applicationContext() const;
  // The cached account of `accountID` when it was linked as `username` (the display name).
  std::optional<MsalAccount> accountForUsername(const std::string& accountID,
                                                const std::string& username) const;
  // An access token for the account from the application in use, or "" when none was
  // obtained: a refusal of the identity platform raises an alert and sets the account's
  // status (1 when the user must sign in again, 2 otherwise); no reply, or a platform that is
  // busy or down, raises the network alert and leaves the status alone.
  std::string acquireTokenSilently(const std::string& accountID, const MsalAccount& account);
  // The same, with the error that kept the token back (after its alert and status). `renew`
  // asks the platform for a new access token even while the cached one has not expired.
  std::expected<std::string, MsalError> silentToken(const std::string& accountID,
                                                    const MsalAccount& account, bool renew = false);
  // The token an account's crawl starts with. Without a cached account the crawl would skip in
  // silence and look done, so it raises "Reauthentication needed for <product> account <name>"
  // and sets status 1; with a token an earlier refusal's red status ends and the crawl time is
  // stamped. `endPass` in the error: nothing answered, so the other accounts would wait in vain
  // too; otherwise the next account may go on. With a token the account's pass begins: its
  // first Graph 401 may renew the token once (`graphGet`).
  struct AccountTokenRefusal {
    bool endPass = false;
  };
  std::expected<std::string, AccountTokenRefusal> openAccountToken(const Uuid& id,
                                                                   const std::string& accountID,
                                                                   const std::string& displayName,
                                                                   std::string_view product);
  // A Graph error reply by its status: 401 sets the crawled account's status to 1 and raises a
  // permission alert that lasts `permissionExpiry` seconds (0: until cleared); 500, 502, 503,
  // 504 and the refusals of the moment (408, 429 and the others of `faultOfStatus`) are network
  // errors; anything else (a refusal, 501, a body that is not the record, 0 for no status) a
  // read failure. The body is not read: Graph's carry a text code.
  void reportGraphError(const std::string& accountID, long status,
                        const std::optional<Uuid>& crawlingID, std::int64_t permissionExpiry);
  // The keychain item's account name of `accountID` for this provider.
  std::string tokenItemName(const std::string& accountID) const;

  const MicrosoftConfiguration& configuration() const { return configuration_; }
  // Microsoft and Teams sign in as the same application.
  std::optional<std::string> missingConfiguration() const override {
    if (!configuration_.clientId.empty()) return std::nullopt;
    return MicrosoftConfiguration::kClientIdKey;
  }

 protected:
  MsalProvider(std::string provider, std::int64_t serviceCode, std::shared_ptr<SqlStore> store,
               std::shared_ptr<LLModelHandler> llmHandler, MsalProviderOptions options);

  // Builds an application with this client identifier; null when it cannot be made (the
  // error is dropped, as the library's configuration errors are).
  std::shared_ptr<const MsalApplication> makeApplication(const std::string& clientId) const;
  void setApplication(std::shared_ptr<const MsalApplication> application, bool legacy);
  bool legacyContext() const;

  // The interactive sign-in of `accountID` with these scopes, granting `sources`.
  void beginLinking(const Uuid& accountID);
  void signInInteractively(const Uuid& accountID, const std::vector<std::string>& scopes,
                           const std::vector<std::int64_t>& sources);

  // Deletes the vectors, index rows and crawl rows (`deleteRows`) of the account or one of its
  // sources, and its token item with the whole account, behind the removal pause.
  void removeStored(const Uuid& accountID, std::int64_t source,
                    const std::function<void(const std::string& account)>& deleteRows);

  virtual void postAuthFinished(bool accepted) = 0;
  virtual QuillfernAuthRequestResponse linkedResponse(const Uuid& accountID,
                                                      const std::string& username,
                                                      const std::vector<std::int64_t>& sources) = 0;
  virtual std::vector<std::string> silentScopes(const std::string& accountID) const = 0;

  // One Graph GET with the token of the account being crawled (`graphToken_`), waited for; the
  // body as plain text when asked, at most `maxBytes` of it. The first 401 of an account's pass
  // renews the token and asks again: a pass longer than the token's life is not the user's
  // fault. A renewal that got no answer reads as a reply that never came (a fault of the
  // moment).
  WaitedReply graphGet(const std::string& path, bool plainTextBody = false,
                       std::size_t maxBytes = kListReplyMaxBytes);

  // What a Graph reply that brought no usable record means for the crawl of one source kind
  // ("mail", "doc", "calendar", "message"): the alert of its fault (a reply that never came
  // raises this provider's network alert, a reply its status's, see `reportGraphError`), the
  // kind held off when the service asked to wait (429, 503, honouring Retry-After), and, for a
  // fault of the moment, `sourceHalted_`: nothing more of this pass goes to that source.
  // Returns the fault (`none` for a reply that succeeded: nothing is reported).
  ReplyFault reportReplyFault(const std::string& accountID, const WaitedReply& reply,
                              std::string_view kind, std::int64_t permissionExpiry);
  // The fetch loop's outcome for an item whose own request failed: a fault of the moment on it
  // alone waits on its back-off and leaves the source going; anything else as
  // `reportReplyFault` reports it.
  // `alertStands`: the account's items already wait, under the alert of their first fault.
  // `pastCap`: what a reply past its byte cap says of the item. `requested`: the item's own
  // request, or a part of it (an outage of a part is the item's own).
  FetchOutcome itemReplyOutcome(const std::string& accountID, const WaitedReply& reply,
                                std::string_view kind, std::int64_t permissionExpiry,
                                bool alertStands, PastCap pastCap = PastCap::itemsSize,
                                Requested requested = Requested::item);
  // A listing that ended without its last page for a reason of its own (`endless`, a page that
  // is not a page): a read failure.
  void reportUnreadableListing(const std::string& accountID, std::string_view what);
  // The path a listing's page is asked at: `first` for the first page, else the path and query
  // of the service's `next` link. A link without a path is reported (as `what`) and gives none.
  std::optional<std::string> listingPagePath(const std::string& accountID, const std::string& first,
                                             const std::string& next, std::string_view what);
  // The vectors, Indexing rows and piece keyword rows of one item.
  void dropIndexData(const std::string& accountID, const std::string& itemID);

  Analytics& analytics() const { return *analytics_; }
  const std::shared_ptr<URLSessionProtocol>& session() const { return msalEnvironment_.session; }
  ServiceRegistry& registry() const { return *registry_; }

  std::shared_ptr<SqlStore> store_;
  std::shared_ptr<LLModelHandler> llmHandler_;
  ContentKey encryptKey_;
  UserData settings_;
  // Crawler task only.
  std::string graphToken_;
  // Set by a fault of the moment of the source being crawled; each source clears it first.
  bool sourceHalted_ = false;

 private:
  struct Linking {
    std::optional<Uuid> IDBeingAdded;
    std::optional<std::string> userBeingAdded;
    std::vector<std::int64_t> sourcesBeingAllowed;
    // Why no user was accepted when it is not the user's doing (the keyring refused).
    std::optional<Error> failure;
  };
  void finishInteractive(const Uuid& accountID, const std::vector<std::int64_t>& sources,
                         const MsalApplication& application,
                         std::expected<MsalInteractiveResult, MsalError> result);

  // The account of the pass under way (crawler task only), for the one renewal of its token.
  std::string passAccountID_;
  std::optional<MsalAccount> passAccount_;
  bool renewedInPass_ = false;

  const std::int64_t serviceCode_;
  ServiceRegistry* registry_;
  Analytics* analytics_;
  Keychain* keychain_;
  MicrosoftConfiguration configuration_;
  MsalApplication::Environment msalEnvironment_;
  std::string redirectUri_;
  std::unique_ptr<MsalInteractiveSignIn> interactive_;

  mutable std::mutex mutex_;
  Linking linking_;
  std::shared_ptr<const MsalApplication> applicationContext_;
  bool legacyContext_ = false;
  // Alive while the provider is: sign-in outcomes check it before reaching back.
  std::shared_ptr<MsalProvider*> self_ = std::make_shared<MsalProvider*>(this);
};

}  // namespace quillfern::microsoft
