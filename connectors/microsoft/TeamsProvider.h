// The provider of Teams (service code 5, provider "Teams"): the channel messages, with their
// replies, of every team the signed-in user has joined, read from Microsoft Graph with tokens
// of the library-shaped sign-in (MsalProvider). Teams asks for its three scopes whatever the
// account's sources, signs in with the current application only and has no legacy accounts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connectors/microsoft/MsalProvider.h"

namespace quillfern::microsoft {

class TeamsProvider : public MsalProvider {
 public:
  static constexpr const char* kProviderName = "Teams";
  static constexpr std::int64_t kServiceCode = 5;

  using Options = MsalProviderOptions;

  // "Team.ReadBasic.All", "Channel.ReadBasic.All", "ChannelMessage.Read.All".
  static const std::vector<std::string>& scopes();

  TeamsProvider(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler,
                Options options);

  // The sources are ignored: a Teams account has none.
  void addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) override;
  void removeSource(const Uuid& accountID, std::int64_t sourceID) override;
  void removeAccount(const Uuid& accountID) override;

  // Makes a new application; the one in use stays when that fails.
  void configureMSALApplication();
  // Deletes the account's vectors, index rows, messages and the keyword rows of every one of
  // its documents; the whole account (source -1) also loses its token item.
  void removeAccount(const Uuid& accountID, std::int64_t source);

 protected:
  void crawlPass() override;
  void postAuthFinished(bool accepted) override;
  QuillfernAuthRequestResponse linkedResponse(const Uuid& accountID, const std::string& username,
                                              const std::vector<std::int64_t>& sources) override;
  std::vector<std::string> silentScopes(const std::string& accountID) const override;
};

}  // namespace quillfern::microsoft
