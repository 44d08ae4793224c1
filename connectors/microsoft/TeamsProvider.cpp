/*
 * Supplies the Teams answers to the shared sign-in of `MsalProvider`: the scopes, the finished
 * event and the linked response. The constructor prepares the application and `addAccount` starts
 * a linking with it. Removing a source or an account ends in one overload that deletes the stored
 * messages and their keyword rows.
 */
#include "connectors/microsoft/TeamsProvider.h"

#include "core/EventPayloads.h"

namespace quillfern::microsoft {

const std::vector<std::string>& TeamsProvider::scopes() {
  // Built once on the first call, so the returned reference stays valid.
  static const std::vector<std::string> kScopes{"Team.ReadBasic.All", "Channel.ReadBasic.All",
                                                "ChannelMessage.Read.All"};
  return kScopes;
}

TeamsProvider::TeamsProvider(std::shared_ptr<SqlStore> store,
                             std::shared_ptr<LLModelHandler> llmHandler, Options options)
    : MsalProvider(kProviderName, kServiceCode, std::move(store), std::move(llmHandler),
                   std::move(options)) {
  configureMSALApplication();
  fetchLoop_.setReports(fetchReports(
      [this](const std::string& line) { analytics().logDebugMessage(LogLevel::error, line); }));
}

// A null application leaves the current context as it was, so a later call can try again.
void TeamsProvider::configureMSALApplication() {
  if (auto application = makeApplication(configuration().clientId)) {
    setApplication(std::move(application), false);
  }
}

void TeamsProvider::addAccount(const Uuid& accountID, const std::vector<std::int64_t>&) {
  beginLinking(accountID);
  // Second try when the constructor got no application. If this fails too, the sign-in is still
  // called, since it must post the finished event that ends the hub's wait.
  if (!applicationContext()) configureMSALApplication();
  signInInteractively(accountID, scopes(), {});
}

void TeamsProvider::postAuthFinished(bool accepted) {
  postEvent<events::TeamsAuthFinished>(hub(), accepted);
}

QuillfernAuthRequestResponse TeamsProvider::linkedResponse(const Uuid& accountID,
                                                           const std::string& username,
                                                           const std::vector<std::int64_t>&) {
  QuillfernAuthRequestResponse response;
  response.serviceID = accountID;
  response.serviceCode = kServiceCode;
  response.serviceUsername = username;
  response.authStatus = true;
  return response;
}

// The same scopes as the interactive sign-in, so a silent token asks for nothing the user was not
// shown.
std::vector<std::string> TeamsProvider::silentScopes(const std::string&) const { return scopes(); }

void TeamsProvider::removeSource(const Uuid& accountID, std::int64_t sourceID) {
  removeAccount(accountID, sourceID);
}

// Here -1 stands for the whole account, while `removeSource` passes a real source id.
void TeamsProvider::removeAccount(const Uuid& accountID) { removeAccount(accountID, -1); }

void TeamsProvider::removeAccount(const Uuid& accountID, std::int64_t source) {
  removeStored(accountID, source, [this, source](const std::string& account) {
    store_->deleteAccountItems("TeamsMessage", account, source);
    // The empty document id clears the keyword rows of every document of the account.
    store_->deleteKeywords(account, "", source);
  });
}

}  // namespace quillfern::microsoft
