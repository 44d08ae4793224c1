// What the account hub and the crawler loop know of a provider: the one object that signs the
// accounts of one service in, crawls them, and forgets an account or one of its sources. They
// hold every provider through this interface and find it by its name.
//
// Contracts every provider keeps:
// - `crawl` runs on the crawler task and returns when its pass is over; it reports failures as
//   alerts and remote log lines, never to its caller. It does nothing while paused, checks the
//   pause before each account and between items, and ends early when a new account was signed
//   in during the pass.
// - `removeAccount` and `removeSource` run on a utility queue while `crawl` may run; they
//   delete only once no pass is running any more, so nothing a pass writes can outlive them.
// - `addAccount` returns at once; the outcome comes later through one of the two completing
//   operations, which call their completion on whatever thread they finish on. Operations that
//   do nothing for a provider never call the completion.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/QuillfernAuthRequestResponse.h"
#include "runtime/ContentKey.h"
#include "runtime/Error.h"
#include "runtime/Uuid.h"

namespace quillfern {

using AuthorizationResult = std::expected<QuillfernAuthRequestResponse, Error>;
using AuthorizationCompletion = std::function<void(AuthorizationResult)>;

class ProviderApi {
 public:
  virtual ~ProviderApi() = default;

  // "Local", "Google", "Dropbox", "Microsoft", "Slack", "Teams" or "Box".
  virtual std::string providerName() const = 0;
  // The setting that must be set before an account can be linked (the build lacks the
  // service's client identifier); absent when linking can start.
  virtual std::optional<std::string> missingConfiguration() const { return std::nullopt; }
  // One pass over every linked account of the provider's service.
  virtual void crawl() = 0;
  // Sets the pause and tells the user; nothing when already paused.
  virtual void pauseCrawling() = 0;
  // Clears the pause and withdraws the notice; nothing when not paused.
  virtual void resumeCrawling() = 0;
  // Starts signing in an account, or more sources of a linked one.
  virtual void addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) = 0;
  virtual void removeSource(const Uuid& accountID, std::int64_t sourceID) = 0;
  virtual void removeAccount(const Uuid& accountID) = 0;
  // Finishes a sign-in that the service's own client library carried out.
  virtual void completeSDKAuthorization(const std::string& token,
                                        AuthorizationCompletion completion) = 0;
  // Finishes a sign-in from the address the service redirected the user to.
  virtual void completeAuthorization(const std::string& redirectURL,
                                     AuthorizationCompletion completion) = 0;

  // The application is quitting: a running pass stops at its next check (a request under way
  // is abandoned) and no pass starts any more. Safe from any thread.
  virtual void shutDown() = 0;
  // The content key to seal pieces with from now on, once the keyring gives it again. Called
  // on the crawler thread, between passes.
  virtual void useContentKey(const ContentKey& key) = 0;
};

}  // namespace quillfern
