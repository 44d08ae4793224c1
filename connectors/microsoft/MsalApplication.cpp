/*
 * Signs a Microsoft account in through the browser and keeps its access token fresh afterwards.
 * make checks the settings, beginAuthorization builds the sign-in address with a one-time proof,
 * and completeAuthorization holds the redirect against that same proof before trading its code for
 * tokens. storeAccount then writes the tokens to the keyring under a cacheKey, where
 * acquireTokenSilent finds them, renews them when needed and writes them back. The application
 * object stays constant throughout; what changes between calls lives in the keyring.
 */
#include "connectors/microsoft/MsalApplication.h"

#include <algorithm>

#include "platform/Base64.h"
#include "runtime/Network.h"
#include "runtime/UrlHelpers.h"
#include "runtime/Uuid.h"
#include "sync/ReplyFault.h"
#include "sync/RequestAndWait.h"

namespace quillfern::microsoft {

namespace {

// The token replies are small; a huge one is no token reply.
constexpr std::size_t kReplyCap = 1 << 20;

// Only what is kept is read: the token type and the granted scopes are not.
struct MsalTokenResponse {
  // Both users of a reply count a missing lifetime as 0 seconds, so such a token is used once and
  // not taken from the cache as fresh.
  std::optional<std::int64_t> expiresIn;
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<std::string> idToken;

  // The names are camel case because token replies are decoded through decodeSnakeCaseJson, which
  // matches the server's expires_in to expiresIn.
  static JsonResult<MsalTokenResponse> fromJson(const Json& json, const std::string& path) {
    MsalTokenResponse out;
    JsonObjectReader r(json, path);
    r.read("expiresIn", out.expiresIn);
    r.read("accessToken", out.accessToken);
    r.read("refreshToken", out.refreshToken);
    r.read("idToken", out.idToken);
    if (!r) return std::unexpected(r.error());
    return out;
  }
};

// Only the error code is read; any description the server sends along is left out and so reaches
// no message.
struct MsalErrorReply {
  std::string error;

  static JsonResult<MsalErrorReply> fromJson(const Json& json, const std::string& path) {
    MsalErrorReply out;
    JsonObjectReader r(json, path);
    r.read("error", out.error);
    if (!r) return std::unexpected(r.error());
    return out;
  }
};

// An OAuth error code is a short word of ASCII letters and "_"; anything else a server sends
// in its place is not repeated into a log line.
std::string loggable(std::string_view code) {
  // For example, "invalid_grant" passes, while an empty code, one of 65 characters or one with a
  // space or digit becomes "(unreadable)".
  const bool plain = !code.empty() && code.size() <= 64 &&
                     std::all_of(code.begin(), code.end(), [](unsigned char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
                     });
  return plain ? std::string(code) : std::string("(unreadable)");
}

// What a reply of the token endpoint that is no token means, in the library's terms. A server
// that is busy or down (5xx, 408, 429) has refused nothing: that is a network failure, so the
// account keeps its sign-in and the crawl tries again later.
MsalError errorFromReply(const RestReply& reply) {
  if (faultOfStatus(reply.status) == ReplyFault::transient) {
    return MsalError::network("the token endpoint answered " + std::to_string(reply.status));
  }
  auto refused = decodeSnakeCaseJson<MsalErrorReply>(reply.body);
  const std::string what = "the token endpoint answered " + std::to_string(reply.status);
  if (!refused) return MsalError::msal(MsalError::kInternal, what + " without an OAuth error");
  // These two codes mean that only the user can help, by signing in again. Any other code, such as
  // invalid_client, would not be cured by that and is reported as internal.
  const bool interaction =
      refused->error == "invalid_grant" || refused->error == "interaction_required";
  return MsalError::msal(interaction ? MsalError::kInteractionRequired : MsalError::kInternal,
                         what + " " + loggable(refused->error));
}

MsalError errorFromTransport(const Error& error) {
  // A capped reply did come from the server, only too long to be a token reply.
  if (error.code() == Error::Code::capped) {
    return MsalError::msal(MsalError::kInternal, "the token reply is too long");
  }
  return MsalError::network(error.description());
}

// The parts of a JWT use the URL alphabet and leave out the padding. The characters are mapped
// back and "=" is added up to a multiple of four, so a part of 10 characters gets two.
std::optional<Bytes> base64UrlDecode(std::string_view text) {
  std::string standard(text);
  for (auto& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard += '=';
  return platform::base64Decode(standard);
}

// https anywhere; plain http only to this machine, where nothing can listen in.
bool acceptableSignInAddress(std::string_view address) {
  std::string_view rest;
  bool secure = false;
  if (address.starts_with("https://")) {
    rest = address.substr(8);
    secure = true;
  } else if (address.starts_with("http://")) {
    rest = address.substr(7);
  } else {
    return false;
  }
  // Keeps host and port only. Without a slash, find gives npos and substr takes the whole rest.
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty() || rest.find_first_of("?#@") != std::string_view::npos) return false;
  std::string_view host = rest;
  // An IPv6 address has colons of its own, so it is cut after its bracket: "[::1]:8080" gives
  // "[::1]". With no closing bracket, npos + 1 wraps to 0, the host comes out empty and is refused
  // below.
  if (host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return false;
  return secure || isLoopbackHost(host);
}

}  // namespace

std::string MsalError::text() const {
  std::string out = "Error Domain=" + domain + " Code=" + std::to_string(code);
  if (!description.empty()) out += " " + description;
  return out;
}

// Reads the form that toJson writes to the keyring. The key names must stay the same in both, or
// items already stored no longer decode and loadItem treats them as absent.
JsonResult<MsalTokenItem> MsalTokenItem::fromJson(const Json& json, const std::string& path) {
  MsalTokenItem out;
  JsonObjectReader r(json, path);
  r.read("username", out.username);
  r.read("refreshToken", out.refreshToken);
  r.read("accessToken", out.accessToken);
  r.read("expiresAt", out.expiresAt);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> MsalTokenItem::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("username", username);
  w.write("refreshToken", refreshToken);
  w.write("accessToken", accessToken);
  w.write("expiresAt", expiresAt);
  return std::move(w).finish();
}

// Takes the claims from the middle one of the token's dot-separated parts. In "a.b.c" the dots are
// at 1 and 3, so the payload starts at 2 and is 3 - 1 - 1 = 1 character long.
std::expected<IdTokenClaims, MsalError> readIdToken(std::string_view token) {
  const auto first = token.find('.');
  // Without a first dot the search must not go on, since npos + 1 wraps to 0 and would start again
  // at the front.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) {
    return std::unexpected(MsalError::msal(MsalError::kInternal, "the ID token is no JWT"));
  }
  const auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!payload) {
    return std::unexpected(MsalError::msal(MsalError::kInternal, "the ID token is no JWT"));
  }
  auto json = parseJsonText(
      std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
  if (!json || !json->is_object()) {
    return std::unexpected(
        MsalError::msal(MsalError::kInternal, "the ID token's claims are no JSON object"));
  }
  IdTokenClaims claims;
  // A missing name, or one that is no string, is no failure; the claim keeps its default.
  if (auto it = json->find("preferred_username"); it != json->end() && it->is_string()) {
    claims.preferredUsername = it->get<std::string>();
  }
  // The JWT standard allows one audience as a string or several as an array. Both end up in one
  // list, so the caller has a single search to make; array entries that are no strings are
  // skipped.
  if (auto it = json->find("aud"); it != json->end()) {
    if (it->is_string()) {
      claims.audiences.push_back(it->get<std::string>());
    } else if (it->is_array()) {
      for (const auto& audience : *it) {
        if (audience.is_string()) claims.audiences.push_back(audience.get<std::string>());
      }
    }
  }
  return claims;
}

// Checks the settings once, so the methods that build requests from them need no checks of their
// own.
std::expected<std::shared_ptr<const MsalApplication>, MsalError> MsalApplication::make(
    Config config, Environment environment) {
  if (!Uuid::parse(config.clientId)) {
    return std::unexpected(
        MsalError::msal(MsalError::kInternal, "the application identifier is no UUID"));
  }
  // The endpoint paths are joined directly to this address, so trailing slashes would be doubled.
  // The test for empty comes first because back() on an empty string is undefined; an address left
  // empty is refused by the next check.
  while (!config.signInAddress.empty() && config.signInAddress.back() == '/') {
    config.signInAddress.pop_back();
  }
  if (!acceptableSignInAddress(config.signInAddress)) {
    return std::unexpected(
        MsalError::msal(MsalError::kInternal, "the authority is no https address"));
  }
  if (config.redirectUri.empty()) {
    return std::unexpected(MsalError::msal(MsalError::kInternal, "no redirect address"));
  }
  return std::shared_ptr<const MsalApplication>(
      new MsalApplication(std::move(config), std::move(environment)));
}

MsalApplication::MsalApplication(Config config, Environment environment)
    : config_(std::move(config)), environment_(std::move(environment)) {}

std::string MsalApplication::authority() const { return config_.signInAddress + kTenantPath; }

// The environment's clock wins over the current one. Stored expiry times and the checks against
// them both go through here, so they share one time base.
double MsalApplication::now() const {
  return (environment_.clock ? *environment_.clock : *currentClock()).now();
}

// Each scope brings its own trailing space, so the OpenID scopes can be joined on directly; an
// empty list yields those alone. Sign-in, code exchange and renewal all build their scope text
// here.
std::string MsalApplication::scopeText(const std::vector<std::string>& scopes) const {
  std::string text;
  for (const auto& scope : scopes) text += scope + " ";
  return text + kOpenIdScopes;
}

// The caller has to keep the returned value until the redirect arrives, since
// completeAuthorization needs its state, verifier and scopes.
std::expected<MsalAuthorization, MsalError> MsalApplication::beginAuthorization(
    const std::vector<std::string>& scopes) const {
  auto proof = OAuthProof::make();
  if (!proof) return std::unexpected(MsalError::msal(MsalError::kInternal, "no random source"));
  MsalAuthorization authorization;
  authorization.proof = std::move(*proof);
  authorization.scopes = scopes;
  // The client id, redirect address and scopes are percent-encoded, but state and challenge go in
  // as they are, so OAuthProof has to make them from URL-safe characters. Only the challenge is
  // sent here; the verifier follows with the code.
  authorization.url = config_.signInAddress + kAuthorizePath +
                      "?client_id=" + percentEncode(config_.clientId) +
                      "&response_type=code&redirect_uri=" + percentEncode(config_.redirectUri) +
                      "&response_mode=query&scope=" + percentEncode(scopeText(scopes)) +
                      "&state=" + authorization.proof.state +
                      "&code_challenge=" + authorization.proof.codeChallenge +
                      "&code_challenge_method=S256&prompt=select_account";
  return authorization;
}

// Calls done once on every path: within this call when the redirect itself is refused, otherwise
// from the completion of the token request.
void MsalApplication::completeAuthorization(const MsalAuthorization& authorization,
                                            const std::string& redirectURL,
                                            InteractiveDone done) const {
  // The state is compared before anything else in the redirect is believed, so a stray redirect is
  // not taken for the user's cancellation. An empty state is refused even if the proof's own were
  // empty.
  const auto state = queryItemValue(redirectURL, "state");
  if (state.empty() || state != authorization.proof.state) {
    done(std::unexpected(
        MsalError::msal(MsalError::kInternal, "the redirect belongs to no sign-in of ours")));
    return;
  }
  // access_denied is the code for a user who declined, so it is told apart from real failures.
  if (const auto refused = redirectError(redirectURL); !refused.empty()) {
    done(std::unexpected(MsalError::msal(
        refused == "access_denied" ? MsalError::kUserCanceled : MsalError::kInternal,
        "the sign-in page answered " + loggable(refused))));
    return;
  }
  const auto code = redirectCode(redirectURL);
  if (code.empty()) {
    done(std::unexpected(MsalError::msal(MsalError::kInternal, "the redirect carries no code")));
    return;
  }

  NetworkBuilder builder =
      environment_.session ? NetworkBuilder(environment_.session) : NetworkBuilder();
  builder.url = config_.signInAddress;
  auto request = builder.build().request(kTokenPath, RequestMethod::post);
  request.addParameter("client_id", config_.clientId);
  request.addParameter("grant_type", "authorization_code");
  request.addParameter("code", code);
  // OAuth requires the same redirect address here as in the sign-in request; both come from the
  // configuration.
  request.addParameter("redirect_uri", config_.redirectUri);
  // The server hashes this verifier and compares it with the challenge from the sign-in address,
  // so the proof must be the one made for this very sign-in.
  request.addParameter("code_verifier", authorization.proof.codeVerifier);
  request.addParameter("scope", scopeText(authorization.scopes));
  request.contentTypeValue = "application/x-www-form-urlencoded";
  request.timeout = environment_.requestTimeout;
  request.maxReplyBytes = kReplyCap;
  // The callback holds a copy of the client id and not this, so the application may be gone by the
  // time the reply arrives.
  request.execute([clientId = config_.clientId,
                   done = std::move(done)](std::expected<RestReply, Error> reply) {
    if (!reply) return done(std::unexpected(errorFromTransport(reply.error())));
    if (reply->status != 200) return done(std::unexpected(errorFromReply(*reply)));
    auto tokens = decodeSnakeCaseJson<MsalTokenResponse>(reply->body);
    if (!tokens) {
      return done(std::unexpected(MsalError::msal(
          MsalError::kInternal, "the token reply does not decode: " + tokens.error().message())));
    }
    MsalInteractiveResult result;
    result.accessToken = tokens->accessToken;
    result.refreshToken = tokens->refreshToken.value_or("");
    result.expiresIn = tokens->expiresIn.value_or(0);
    // A reply without an ID token still succeeds, but then the result names no user.
    if (tokens->idToken) {
      auto claims = readIdToken(*tokens->idToken);
      if (!claims) return done(std::unexpected(claims.error()));
      const auto& audiences = claims->audiences;
      // The ID token must list this application among its audiences; otherwise the whole sign-in
      // fails, access token included.
      if (std::find(audiences.begin(), audiences.end(), clientId) == audiences.end()) {
        return done(std::unexpected(MsalError::msal(
            MsalError::kInternal, "the ID token is meant for another application")));
      }
      result.username = claims->preferredUsername;
    }
    done(std::move(result));
  });
}

// The account id is put in upper case so that its spelling does not matter: provider "Microsoft"
// with id "ab-12" gives "Microsoft:AB-12". The provider's name is kept as given.
std::string MsalApplication::cacheKey(std::string_view provider, std::string_view accountID) {
  std::string id(accountID);
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return std::string(provider) + ":" + id;
}

// Keeps two cases apart: an error means the keyring could not be read, while an empty optional
// means that no usable item is there.
std::expected<std::optional<MsalTokenItem>, MsalError> MsalApplication::loadItem(
    const std::string& key) const {
  Keychain& keychain = environment_.keychain ? *environment_.keychain : Keychain::shared();
  auto bytes = keychain.readToken(key);
  if (!bytes) return std::unexpected(MsalError::keyring("the keyring cannot be read"));
  if (!*bytes) return std::nullopt;
  const Bytes& data = **bytes;
  auto item =
      decodeJson<MsalTokenItem>(std::string_view(reinterpret_cast<const char*>(data.data()),
                                                 data.size()));
  // Text that no longer decodes counts as no item, so the account is led to a new sign-in, whose
  // save replaces it.
  if (!item) return std::nullopt;
  return *item;
}

bool MsalApplication::saveItem(const std::string& key, const MsalTokenItem& item) const {
  auto text = encodeJson(item);
  if (!text) return false;
  Keychain& keychain = environment_.keychain ? *environment_.keychain : Keychain::shared();
  return keychain.saveToken(std::string_view(*text), key) == KeychainStatus::success;
}

bool MsalApplication::storeAccount(const std::string& key, const std::string& username,
                                   const MsalInteractiveResult& result) const {
  MsalTokenItem item;
  item.username = username;
  item.refreshToken = result.refreshToken;
  item.accessToken = result.accessToken;
  // The lifetime is relative, so it is stored as a point in time: 3600 seconds received at 1000
  // give 4600.
  item.expiresAt = now() + static_cast<double>(result.expiresIn);
  return saveItem(key, item);
}

// Turns a keyring error into "no account". Callers that must tell the two apart use findAccount.
std::optional<MsalAccount> MsalApplication::accountForUsername(const std::string& key,
                                                               std::string_view username) const {
  return findAccount(key, username).value_or(std::nullopt);
}

std::expected<std::optional<MsalAccount>, MsalError> MsalApplication::findAccount(
    const std::string& key, std::string_view username) const {
  auto item = loadItem(key);
  if (!item) return std::unexpected(item.error());
  // An empty username matches nothing, not even an item that was stored without a name.
  if (!*item || username.empty() || (*item)->username != username) return std::nullopt;
  return MsalAccount{key, (*item)->username};
}

void MsalApplication::removeAccount(const std::string& key) const {
  Keychain& keychain = environment_.keychain ? *environment_.keychain : Keychain::shared();
  keychain.deleteToken(key);
}

// Answers from the cache when it can, and otherwise blocks until the renewal is answered, times
// out or shouldStop ends it. Setting renew skips the cached token even if it has time left.
std::expected<std::string, MsalError> MsalApplication::acquireTokenSilent(
    const std::vector<std::string>& scopes, const MsalAccount& account, bool renew,
    const std::function<bool()>& shouldStop) const {
  auto loaded = loadItem(account.cacheKey);
  if (!loaded) return std::unexpected(loaded.error());
  auto& item = *loaded;
  // The key alone is not enough: the item under it may belong to another user, whose tokens must
  // not be handed out for this account.
  if (!item || item->username != account.username) {
    return std::unexpected(
        MsalError::msal(MsalError::kInteractionRequired, "no cached tokens for the account"));
  }
  // The time left must exceed the margin, so that a token does not run out while in use. With
  // expiry at 4600 and the time at 4000, 600 seconds remain, and the token is returned only if
  // kExpiryMargin is below that.
  if (!renew && !item->accessToken.empty() && item->expiresAt - now() > kExpiryMargin) {
    return item->accessToken;
  }
  if (item->refreshToken.empty()) {
    return std::unexpected(
        MsalError::msal(MsalError::kInteractionRequired, "no refresh token for the account"));
  }

  NetworkBuilder builder =
      environment_.session ? NetworkBuilder(environment_.session) : NetworkBuilder();
  builder.url = config_.signInAddress;
  auto request = builder.build().request(kTokenPath, RequestMethod::post);
  request.addParameter("client_id", config_.clientId);
  request.addParameter("grant_type", "refresh_token");
  request.addParameter("refresh_token", item->refreshToken);
  request.addParameter("scope", scopeText(scopes));
  request.contentTypeValue = "application/x-www-form-urlencoded";
  request.maxReplyBytes = kReplyCap;
  // The transfer ends at its own time-out or when the caller must stop, so no reply outlives
  // this wait.
  request.timeout = environment_.requestTimeout;
  auto waited = requestAndWait(request, shouldStop);
  // Giving up is reported as a network failure, not as a refusal, so the account is not sent to
  // sign in again.
  if (waited.stopped) return std::unexpected(MsalError::network("the renewal was given up"));
  if (!waited.reply) return std::unexpected(errorFromTransport(waited.reply.error()));
  const RestReply& reply = *waited.reply;
  if (reply.status != 200) return std::unexpected(errorFromReply(reply));
  auto tokens = decodeSnakeCaseJson<MsalTokenResponse>(reply.body);
  if (!tokens) {
    return std::unexpected(MsalError::msal(
        MsalError::kInternal, "the token reply does not decode: " + tokens.error().message()));
  }
  item->accessToken = tokens->accessToken;
  // The platform may rotate the refresh token; without a new one the old one stays valid.
  if (tokens->refreshToken && !tokens->refreshToken->empty()) {
    item->refreshToken = *tokens->refreshToken;
  }
  // A reply without a lifetime sets the expiry to the present moment, so the next call renews
  // again.
  item->expiresAt = now() + static_cast<double>(tokens->expiresIn.value_or(0));
  // A keyring that refuses now costs the next pass a renewal, not this one its token.
  (void)saveItem(account.cacheKey, *item);
  return tokens->accessToken;
}

}  // namespace quillfern::microsoft
