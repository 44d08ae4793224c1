// The provider of Microsoft 365 (service code 4, provider "Microsoft"): Outlook mail,
// OneDrive and SharePoint files and Outlook calendars of each linked account, read from
// Microsoft Graph with tokens of the library-shaped sign-in (MsalProvider).
//
// Two applications sign in: the current one, for every new sign-in and every account that
// is not legacy, and the legacy one, for the accounts that earlier builds linked with it
// (`legacyServiceIDs`, taken once per installation from their token dictionary). The crawl
// switches the application in use per account; linking always uses the current one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connectors/microsoft/MsalProvider.h"

namespace quillfern::microsoft {

class MicrosoftProvider : public MsalProvider {
 public:
  static constexpr const char* kProviderName = "Microsoft";
  static constexpr std::int64_t kServiceCode = 4;
  static constexpr const char* kLegacyMigratedKey = "quillfern_legacy_accounts_migrated";

  using Options = MsalProviderOptions;

  // Migrates the legacy account list, then makes the current application.
  MicrosoftProvider(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler,
                    Options options);

  void addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) override;
  void removeSource(const Uuid& accountID, std::int64_t sourceID) override;
  void removeAccount(const Uuid& accountID) override;

  // Keeps the application in use when it is of the kind asked for; otherwise makes the other
  // one, and keeps the old one when that fails.
  void configureMSALApplication(bool legacy);
  bool isLegacyContext() const { return legacyContext(); }
  void migrateLegacyAccounts();
  std::vector<std::string> legacyServiceIDs() const;
  // Deletes the account's (or that source's: 0 mail, 1 files, 2 calendars; -1 all) vectors,
  // index, crawl and keyword rows; the whole account also loses its token item.
  void removeAccount(const Uuid& accountID, std::int64_t source);

 protected:
  void crawlPass() override;
  void postAuthFinished(bool accepted) override;
  QuillfernAuthRequestResponse linkedResponse(const Uuid& accountID, const std::string& username,
                                              const std::vector<std::int64_t>& sources) override;
  std::vector<std::string> silentScopes(const std::string& accountID) const override;

 private:
  mutable std::mutex legacyMutex_;
  std::vector<std::string> legacyServiceIDs_;
};

}  // namespace quillfern::microsoft
