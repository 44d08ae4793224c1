// The provider of Teams (service code 5, provider "Teams"): the channel messages, with their
// replies, of every team the signed-in user has joined, read from Microsoft Graph with tokens
// of the library-shaped sign-in (MsalProvider). Teams asks for its three scopes whatever the
// account's sources, signs in with the current application only and has no legacy accounts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "connectors/microsoft/MsalProvider.h"
#include "connectors/microsoft/TeamsGraphRecords.h"
#include "sync/FetchLoop.h"
#include "sync/PagedListing.h"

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

  // ---- The crawl (crawler task)
  static constexpr std::int32_t kMessageTable = 10;  // TeamsMessage

  // Turns a Graph reply that is no usable record (status 400 or above, or a body that does
  // not decode) into an alert, and a 401 into status 1 of the account being crawled.
  void reportServiceError(const std::string& accountID, long status, const std::string& body);
  // Writes the row of a fetched message (status 7) and indexes its text with its replies:
  // status 2, or 8 when there is no text.
  // `stop` when what the text gave could not be stored: the row is pending again.
  FetchOutcome indexMessage(const TeamsMessageEntry& entry, const std::string& text);
  std::optional<Uuid> currentlyCrawlingID() const { return currentlyCrawlingID_; }

 protected:
  void crawlPass() override;
  void postAuthFinished(bool accepted) override;
  QuillfernAuthRequestResponse linkedResponse(const Uuid& accountID, const std::string& username,
                                              const std::vector<std::int64_t>& sources) override;
  std::vector<std::string> silentScopes(const std::string& accountID) const override;

 private:
  enum class AccountOutcome { next, endPass };
  AccountOutcome crawlAccount(const std::string& accountID);
  // Whether the loops go on: not paused, and no account linked since this account's pass
  // began unless it is on its first pass.
  bool sourceMayGoOn() const;
  // Every joined team's channels and their messages into pending rows; `listed` gets every
  // message id seen. True when every request of the listing succeeded and every channel was
  // read to its end.
  bool listMessages(const std::string& accountID, bool firstPass,
                    std::unordered_set<std::string>& listed);
  // The ids of a one-reply list (joined teams, a team's channels); absent when it failed.
  template <class List>
  std::optional<std::vector<std::string>> listIds(const std::string& accountID,
                                                  const std::string& path,
                                                  const std::string& failureText);
  bool listChannelMessages(const std::string& accountID, const std::string& teamID,
                           const std::string& channelID, bool firstPass,
                           std::unordered_set<std::string>& listed);
  void processMessage(const std::string& accountID, const std::string& teamID,
                      const std::string& channelID, double cutoff,
                      const TeamsMessageResponse& message);
  FetchOutcome fetchMessage(TeamsMessageEntry entry);
  // Appends the text of every reply; `fetched` only when all their pages were read.
  FetchOutcome fetchReplies(const TeamsMessageEntry& entry, std::string& text);
  // What a reply that brought no usable record tells the user, the source's due rule and the
  // fetch loop (`reportReplyFault` with this provider's permission alert).
  FetchOutcome failedReply(const std::string& accountID, const WaitedReply& reply);
  // The alert of a listing that ended without its last page for a reason no page reported: a
  // time-out on every try (network alert; the source's pass ends), or an endless listing.
  void endListing(const std::string& accountID, ListingEnd end, std::string_view what);
  void purgeMarkedRecords(const std::string& accountID);
  void deleteRemovedMessages(const std::string& accountID,
                             const std::unordered_set<std::string>& listed);

  // Crawler task only.
  FetchLoop fetchLoop_;
  std::optional<Uuid> currentlyCrawlingID_;
  bool initialCrawlPending_ = false;
};

}  // namespace quillfern::microsoft
