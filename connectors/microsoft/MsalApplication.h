// The stand-in for the Microsoft authentication library of the desktop the system was first
// built for: an OAuth 2.0 authorization-code sign-in with PKCE against the identity platform,
// and silent renewal from a token cache of our own in the keyring.
//
// An application is made from a client identifier, the redirect address and the sign-in base
// address (the authority is its "/common" tenant). The interactive sign-in runs in the sign-in
// web view: `beginAuthorization` gives the page to open, `completeAuthorization` checks the
// redirect the window caught (its `state`, or the error it carries) and redeems the code. The
// ID token names the user (`preferred_username`) and must be meant for this application
// (`aud`); it comes straight from the token endpoint over the connection we opened, so its
// signature is not checked again.
//
// The token cache is one keyring item per provider and account (`cacheKey`): refresh token,
// access token, its expiry and the user name the account was linked with. An account is found
// by that user name, as the library finds a cached account. A silent acquisition hands out the
// cached access token until shortly before it expires, then asks for a new one with the
// refresh token and keeps whatever the platform rotated.
//
// Errors keep the library's shape: a reply of the identity platform that refuses is of the
// library's domain (`invalid_grant` and `interaction_required` are its interaction-required
// code, anything else another code); a request that got no reply, or a reply of a server that
// is busy or down (5xx, 408, 429), is of another domain.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/JsonCoding.h"
#include "runtime/Keychain.h"
#include "runtime/OAuthLoopback.h"
#include "runtime/URLSessionProtocol.h"

namespace quillfern::microsoft {

struct MsalError {
  static constexpr std::string_view kMsalDomain = "MSALErrorDomain";
  static constexpr std::string_view kNetworkDomain = "NetworkErrorDomain";
  // The keyring that holds the cache did not answer: nothing is known of the account.
  static constexpr std::string_view kKeyringDomain = "KeyringErrorDomain";
  static constexpr std::int64_t kInternal = -50000;
  static constexpr std::int64_t kInteractionRequired = -50002;
  static constexpr std::int64_t kUserCanceled = -50005;

  std::string domain = std::string(kMsalDomain);
  std::int64_t code = kInternal;
  std::string description;  // never a token, code or claim value

  static MsalError msal(std::int64_t code, std::string description) {
    return {std::string(kMsalDomain), code, std::move(description)};
  }
  static MsalError network(std::string description) {
    return {std::string(kNetworkDomain), 0, std::move(description)};
  }
  static MsalError keyring(std::string description) {
    return {std::string(kKeyringDomain), 0, std::move(description)};
  }
  bool isKeyringDomain() const { return domain == kKeyringDomain; }
  bool isMsalDomain() const { return domain == kMsalDomain; }
  // "Error Domain=<domain> Code=<code> <description>", for log lines.
  std::string text() const;
  bool operator==(const MsalError&) const = default;
};

// An account as the token cache knows it.
struct MsalAccount {
  std::string cacheKey;
  std::string username;
  bool operator==(const MsalAccount&) const = default;
};

// What an interactive sign-in obtained.
struct MsalInteractiveResult {
  std::optional<std::string> username;  // absent when the ID token names nobody
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;  // seconds
};

// The content of one cache item.
struct MsalTokenItem {
  std::string username;
  std::string refreshToken;
  std::string accessToken;
  double expiresAt = 0;  // seconds since 1970

  static JsonResult<MsalTokenItem> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
  bool operator==(const MsalTokenItem&) const = default;
};

// An interactive sign-in under way: the page to open and the proof its redirect must carry.
struct MsalAuthorization {
  std::string url;
  OAuthProof proof;
  std::vector<std::string> scopes;  // as asked, without the OpenID ones
};

class MsalApplication {
 public:
  static constexpr const char* kTenantPath = "/common";
  static constexpr const char* kAuthorizePath = "/common/oauth2/v2.0/authorize";
  static constexpr const char* kTokenPath = "/common/oauth2/v2.0/token";
  // Asked for besides the resource scopes: the ID token, its user name, a refresh token.
  static constexpr const char* kOpenIdScopes = "openid profile offline_access";
  // A cached access token this close to its expiry is renewed first.
  static constexpr double kExpiryMargin = 300;

  struct Config {
    std::string clientId;       // a UUID
    std::string redirectUri;    // "msauth.<bundle identifier>://auth"
    std::string signInAddress;  // scheme and host of the identity platform
  };
  struct Environment {
    std::shared_ptr<URLSessionProtocol> session;  // null: the process-wide session
    Keychain* keychain = nullptr;                 // null: the shared keychain
    std::shared_ptr<Clock> clock;                 // null: the current clock at each read
    std::chrono::milliseconds requestTimeout{300'000};
  };

  // Fails (library domain) for a client identifier that is no UUID, or a sign-in address that
  // is not https (plain http only to this machine, for tests).
  static std::expected<std::shared_ptr<const MsalApplication>, MsalError> make(
      Config config, Environment environment);

  const std::string& clientId() const { return config_.clientId; }
  const std::string& redirectUri() const { return config_.redirectUri; }
  // The sign-in address followed by the tenant path.
  std::string authority() const;

  // A fresh authorization page for these scopes, with the select-account prompt.
  std::expected<MsalAuthorization, MsalError> beginAuthorization(
      const std::vector<std::string>& scopes) const;

  using InteractiveDone = std::function<void(std::expected<MsalInteractiveResult, MsalError>)>;
  // Takes the redirect the sign-in window caught for `authorization`. A redirect with another
  // state or with an error fails at once, on this thread, without a token request; otherwise
  // the code is redeemed and `done` runs on a session thread.
  void completeAuthorization(const MsalAuthorization& authorization, const std::string& redirectURL,
                             InteractiveDone done) const;

  // ---- The token cache
  // "<provider>:<upper-case account id>"
  static std::string cacheKey(std::string_view provider, std::string_view accountID);
  // Stores the result's tokens as the account `username` under `key`; false when the keyring
  // refused.
  bool storeAccount(const std::string& key, const std::string& username,
                    const MsalInteractiveResult& result) const;
  // The cached account under `key` when it was linked as `username`.
  std::optional<MsalAccount> accountForUsername(const std::string& key,
                                                std::string_view username) const;
  // The same, failing in the keyring domain when the keyring cannot be read.
  std::expected<std::optional<MsalAccount>, MsalError> findAccount(
      const std::string& key, std::string_view username) const;
  void removeAccount(const std::string& key) const;

  // An access token for the account: the cached one while it is valid, else one renewed with
  // the refresh token (a blocking request of at most the request time-out). `renew` skips the
  // cached one: Graph refused it before its expiry. The renewal is given up as soon as
  // `shouldStop` says so (a pause, a removal, quitting), failing with a network-domain error.
  std::expected<std::string, MsalError> acquireTokenSilent(
      const std::vector<std::string>& scopes, const MsalAccount& account, bool renew = false,
      const std::function<bool()>& shouldStop = {}) const;

 private:
  MsalApplication(Config config, Environment environment);
  std::string scopeText(const std::vector<std::string>& scopes) const;
  double now() const;
  // None when the keyring holds no readable item; a keyring-domain error when it cannot be read.
  std::expected<std::optional<MsalTokenItem>, MsalError> loadItem(const std::string& key) const;
  bool saveItem(const std::string& key, const MsalTokenItem& item) const;

  Config config_;
  Environment environment_;
};

// The claims of an ID token that the sign-in reads; fails when the token is no JWT with a
// JSON object as its payload.
struct IdTokenClaims {
  std::optional<std::string> preferredUsername;
  std::vector<std::string> audiences;  // "aud", a text or a list of texts
};
std::expected<IdTokenClaims, MsalError> readIdToken(std::string_view token);

}  // namespace quillfern::microsoft
