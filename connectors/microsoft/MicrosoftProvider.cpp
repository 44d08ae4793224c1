/*
 * Adds to MsalProvider what is particular to Microsoft accounts: the application to sign in as,
 * the scopes to ask for, the answer for a linked account and the stored items to delete on
 * removal. Construction settles the list of legacy accounts first and then sets up the current
 * application. That list is kept behind a mutex of its own.
 */
#include "connectors/microsoft/MicrosoftProvider.h"

#include "connectors/microsoft/MicrosoftUtils.h"
#include "core/EventPayloads.h"

namespace quillfern::microsoft {

// `options` goes to the base without a move, because `parseInProcess` is still read from it
// afterwards.
MicrosoftProvider::MicrosoftProvider(std::shared_ptr<SqlStore> store,
                                     std::shared_ptr<LLModelHandler> llmHandler, Options options)
    : MsalProvider(kProviderName, kServiceCode, std::move(store), std::move(llmHandler), options),
      parser_(options.parseInProcess ? DataParser::inProcess() : DataParser()) {
  migrateLegacyAccounts();
  configureMSALApplication(false);
  fetchLoop_.setReports(fetchReports(
      [this](const std::string& line) { analytics().logDebugMessage(LogLevel::error, line); }));
}

void MicrosoftProvider::configureMSALApplication(bool legacy) {
  // Nothing to do when the wanted application is already in place. If a new one cannot be made,
  // the earlier one stays and the next call tries again.
  if (applicationContext() && legacyContext() == legacy) return;
  const auto& c = configuration();
  if (auto application = makeApplication(legacy ? c.legacyClientId : c.clientId)) {
    setApplication(std::move(application), legacy);
  }
}

void MicrosoftProvider::migrateLegacyAccounts() {
  // Done once: the accounts that hold a token at this moment become the legacy ones. The flag is
  // set even when there are none, which keeps accounts linked later out of the list.
  if (!settings_.getBool(kLegacyMigratedKey).value_or(false)) {
    std::vector<std::string> accounts;
    for (const auto& [account, token] : settings_.getAccessTokens(kProviderName)) {
      accounts.push_back(account);
    }
    settings_.setLegacyAccounts(accounts);
    (void)settings_.setBool(kLegacyMigratedKey, true);
  }
  auto accounts = settings_.getLegacyAccounts();
  if (!accounts.empty()) {
    analytics().logDebugMessage(LogLevel::info, "User has " + std::to_string(accounts.size()) +
                                                    " legacy microsoft accounts");
  }
  // The lock covers only the replacement of the list; the settings are read and the log is written
  // before it.
  std::lock_guard lock(legacyMutex_);
  legacyServiceIDs_ = std::move(accounts);
}

std::vector<std::string> MicrosoftProvider::legacyServiceIDs() const {
  std::lock_guard lock(legacyMutex_);
  return legacyServiceIDs_;
}

void MicrosoftProvider::addAccount(const Uuid& accountID,
                                   const std::vector<std::int64_t>& sources) {
  beginLinking(accountID);
  configureMSALApplication(false);
  signInInteractively(accountID, MicrosoftUtils::scopes(sources), sources);
}

void MicrosoftProvider::postAuthFinished(bool accepted) {
  postEvent<events::MsAuthFinished>(hub(), accepted);
}

QuillfernAuthRequestResponse MicrosoftProvider::linkedResponse(
    const Uuid& accountID, const std::string& username, const std::vector<std::int64_t>& sources) {
  QuillfernAuthRequestResponse response;
  response.serviceID = accountID;
  response.serviceCode = kServiceCode;
  response.serviceUsername = username;
  response.authStatus = true;
  response.authorizedSources = sources;
  return response;
}

// Asks for the sources configured at the time of the call, where addAccount asks for those just
// chosen.
std::vector<std::string> MicrosoftProvider::silentScopes(const std::string& accountID) const {
  return MicrosoftUtils::scopes(registry().configuredSourcesOfService(accountID));
}

void MicrosoftProvider::removeSource(const Uuid& accountID, std::int64_t sourceID) {
  removeAccount(accountID, sourceID);
}

// -1 stands in for a source id when the whole account is to go.
void MicrosoftProvider::removeAccount(const Uuid& accountID) { removeAccount(accountID, -1); }

void MicrosoftProvider::removeAccount(const Uuid& accountID, std::int64_t source) {
  removeStored(accountID, source, [this, source](const std::string& account) {
    store_->deleteMicrosoftAccountItems(account, source);
  });
}

}  // namespace quillfern::microsoft
