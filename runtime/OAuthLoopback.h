// The pieces of an OAuth 2.0 sign-in for an installed application that any connector signing
// in through the system browser shares: the proof that ties a redirect to the sign-in that
// asked for it, and the one-request receiver on 127.0.0.1 that the browser is sent back to.
//
// Any local process can reach a loopback port, so a redirect only counts when it carries the
// sign-in's `state`, and the code exchange proves with `codeVerifier` (PKCE, S256) that it
// comes from the process that opened the authorization page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/Error.h"

namespace quillfern {

struct OAuthProof {
  std::string state;          // 32 random bytes, base64url
  std::string codeVerifier;   // 32 random bytes, base64url (43 characters)
  std::string codeChallenge;  // S256 of the verifier

  // Fresh values from the system's random source; fails only when it cannot give any.
  static std::expected<OAuthProof, Error> make();
};

// base64url without padding of SHA-256 of the verifier's bytes.
std::string pkceChallengeS256(std::string_view verifier);
// base64url without padding.
std::string base64UrlEncode(std::string_view bytes);

// Listens on 127.0.0.1 at a fresh port (or at `port` when it is above 0, for a redirect address
// registered with its port) until the browser comes back to `path` with the sign-in's `state`,
// or the time-out passes, then stops listening. The browser gets a short plain page. Any local
// process can reach the port, so a request to `path` without exactly that one `state` (a wrong
// state, none, two, or a request that does not parse) is answered 400 and the wait goes on, as
// it does after a request for another path (an icon: 404). The outcome arrives once, on a thread
// of the receiver: the whole redirect address ("http://127.0.0.1:<port>" and the raw target),
// or `network_error` when the time-out passed. Destroying or cancelling the receiver ends it
// without an outcome.
class LoopbackRedirectReceiver {
 public:
  using Outcome = std::expected<std::string, Error>;
  using Done = std::function<void(Outcome)>;

  static constexpr const char* kPageText =
      "Sign-in finished. You can close this tab and return to Quillfern.";
  static constexpr const char* kRefusedText =
      "This address does not belong to the sign-in in progress. Return to Quillfern and try "
      "again.";

  static std::expected<std::shared_ptr<LoopbackRedirectReceiver>, Error> start(
      std::string path, std::string state, std::chrono::milliseconds timeout, Done done,
      int port = 0);

  ~LoopbackRedirectReceiver();
  LoopbackRedirectReceiver(const LoopbackRedirectReceiver&) = delete;
  LoopbackRedirectReceiver& operator=(const LoopbackRedirectReceiver&) = delete;

  // "http://127.0.0.1:<port><path>"
  const std::string& redirectURI() const { return redirectURI_; }
  int port() const { return port_; }
  void cancel();

 private:
  struct Impl;
  explicit LoopbackRedirectReceiver(std::shared_ptr<Impl> impl);

  std::shared_ptr<Impl> impl_;
  std::string redirectURI_;
  int port_ = 0;
};

}  // namespace quillfern
