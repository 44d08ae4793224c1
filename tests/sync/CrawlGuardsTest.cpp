// What keeps a crawl from touching items it could not store: the checks the hub makes before
// every crawl (a content key that cannot be read, a missing parser program), a provider that
// throws on the crawler thread, the shutdown of every provider, and the index step's rule that
// an item is indexed only once what its text gave is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "core/EventPayloads.h"
#include "platform/LibsecretStore.h"
#include "runtime/Keychain.h"
#include "runtime/SealedText.h"
#include "sync/CrawlerLoop.h"
#include "sync/ItemIndexing.h"
#include "tests/fixtures/Eventually.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {
namespace crawl_guards_test {

using test::CallLog;
using test::RecordingProvider;

// Throws from its pass as long as `throws` is set; records every pass and key it is handed.
class ThrowingProvider : public ProviderBase {
 public:
  // Overrides only the pass itself, so crawl() and its checks stay those of the base class. That
  // is what lets the shutdown test call crawl() directly.
  ThrowingProvider(std::string name, CallLog& log, Environment env)
      : ProviderBase(std::move(name), std::move(env)), log_(log) {}
  void addAccount(const Uuid&, const std::vector<std::int64_t>&) override {}
  void removeAccount(const Uuid&) override {}
  // Notes only whether a key came with the call, which is enough to check when and how often one
  // is handed over.
  void useContentKey(const ContentKey& key) override {
    log_.add(providerName() + (key.hasKey() ? ":key" : ":no key"));
  }
  bool throws = true;

 protected:
  void crawlPass() override {
    // Logged before the throw, so a pass that fails still counts as one that was started.
    log_.add(providerName() + ":crawl");
    if (throws) throw std::runtime_error("listing decoded into nothing");
  }

 private:
  CallLog& log_;
};

// Sorts events by payload type and ignores the name, so one observer can serve both alert events.
class Alerts : public QuillfernObserver {
 public:
  void handleEvent(const std::string& name, const std::any& payload) override {
    // Taken on every event, so a test must not hold this mutex while it calls something that posts
    // alerts: std::mutex cannot be locked twice by the same thread.
    std::lock_guard lock(mutex);
    if (const auto* alert = std::any_cast<AlertDefinition>(&payload)) raised.push_back(*alert);
    if (const auto* clear = std::any_cast<AlertClear>(&payload)) cleared.push_back(*clear);
    (void)name;
  }
  std::mutex mutex;
  std::vector<AlertDefinition> raised;
  std::vector<AlertClear> cleared;
};

class CrawlGuardsTest : public test::HubFixture {
 protected:
  void SetUp() override {
    hub.addObserver(alerts, "new_alert");
    hub.addObserver(alerts, "clear_alerts");
  }

  // Puts the fixture's parts into the given environment and leaves the rest as the test set it,
  // such as the key functions and the parser check. Each call replaces both providers, so google
  // and slack belong to the latest hub.
  std::shared_ptr<AuthHandler> makeHub(AuthHandler::Environment env = {}) {
    env.hub = &hub;
    env.registry = &registry;
    env.analytics = &analytics;
    env.clock = clock;
    env.alerts = &raiser;
    // Used only when the test sets neither a key nor a key function. A key of none() lets crawls
    // run, whereas missing() stops them.
    if (!env.contentKey && !env.currentContentKey) env.contentKey = ContentKey::none();
    google = std::make_shared<ThrowingProvider>("Google", log, providerEnvironment());
    slack = std::make_shared<RecordingProvider>("Slack", log, providerEnvironment());
    return AuthHandler::create({google, slack}, store, llm, std::move(env));
  }

  // Returns the record so that a test can look for its random id in the alerts.
  Service link(std::int64_t code) {
    Service s;
    s.id = Uuid::random();
    s.serviceDisplayName = "ann@example.com";
    s.serviceCode = code;
    registry.editServices([&](std::vector<Service>& list) { list.push_back(s); });
    return s;
  }

  // The log also holds key hand-overs; this keeps the crawl calls alone, in order.
  std::vector<std::string> crawls() {
    std::vector<std::string> out;
    for (const auto& call : log.calls())
      if (call.ends_with(":crawl")) out.push_back(call);
    return out;
  }

  CallLog log;
  std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
  std::shared_ptr<ThrowingProvider> google;
  std::shared_ptr<RecordingProvider> slack;
};

TEST_F(CrawlGuardsTest, AProviderThatThrowsEndsOnlyItsOwnPassAndTheNextCycleRuns) {
  auto auth = makeHub();
  link(1);
  link(3);
  CrawlerLoop loop(auth, nullptr, llm, loopOptions());

  // Called straight from the test, so the log can be read as soon as it returns.
  loop.runCycle();
  // Slack comes after Google in the provider list, so its entry shows that the exception did not
  // end the cycle.
  EXPECT_EQ(crawls(), (std::vector<std::string>{"Google:crawl", "Slack:crawl"}));
  const auto lines = logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "logMessage:Crawl of Google failed: listing decoded into nothing"),
            1);
  google->throws = false;
  loop.runCycle();
  // Two passes from the first cycle and two from the second. The provider that threw was not
  // dropped or left blocked.
  EXPECT_EQ(crawls().size(), 4u);
}

TEST_F(CrawlGuardsTest, AnUnreadableContentKeyStopsCrawlingUntilTheKeyringGivesItAgain) {
  // Captured by reference in the key function below, so it has to be declared before the hub and
  // outlive it.
  std::atomic<bool> readable{false};
  const SymmetricKey key = *SymmetricKey::generate();
  AuthHandler::Environment env;
  env.contentKey = ContentKey::missing();  // as the keyring was at start
  // Gives the present state of the key whenever it is called. Without it the hub would know only
  // the missing key it was created with and could not notice the return.
  env.currentContentKey = [&] { return readable ? ContentKey(key) : ContentKey::missing(); };
  auto auth = makeHub(std::move(env));
  const auto account = link(1);
  const auto slackAccount = link(3);

  // The keyring's alert alone, once however many cycles pass: no account is blamed.
  for (int cycle = 0; cycle < 5; ++cycle) auth->crawlConfiguredProviders();
  EXPECT_TRUE(crawls().empty());
  {
    // The inner block releases the lock before the next crawl, which posts the withdrawals to this
    // same observer. Held any longer, it would block the test on itself.
    std::lock_guard lock(alerts->mutex);
    ASSERT_EQ(alerts->raised.size(), 1u);
    EXPECT_EQ(alerts->raised.back().originService, AuthHandler::kKeyringAlertOrigin);
    EXPECT_EQ(alerts->raised.back().type, AlertType::userActionNeeded);
  }
  readable = true;
  auth->crawlConfiguredProviders();
  EXPECT_EQ(crawls(), (std::vector<std::string>{"Google:crawl", "Slack:crawl"}));
  // The keyring's alert is withdrawn with the key's return, and so are the accounts'
  // permission alerts of that time (a token the locked keyring would not give), whatever the
  // connector.
  {
    std::lock_guard lock(alerts->mutex);
    const auto& cleared = alerts->cleared;
    EXPECT_NE(std::find(cleared.begin(), cleared.end(),
                        AlertClear{AlertType::userActionNeeded, AuthHandler::kKeyringAlertOrigin}),
              cleared.end());
    // Both connectors are checked, since the withdrawal covers each linked account and not just
    // the first.
    for (const auto& id : {account.idText(), slackAccount.idText()})
      EXPECT_NE(
          std::find(cleared.begin(), cleared.end(), AlertClear{AlertType::permissionError, id}),
          cleared.end());
  }
  EXPECT_EQ(log.calls().front(), "Google:key");  // handed before the pass
  log.clear();
  auth->crawlConfiguredProviders();
  EXPECT_EQ(crawls(), (std::vector<std::string>{"Google:crawl", "Slack:crawl"}));  // handed once
  // Just the two crawls: an unchanged key is not handed over again.
  EXPECT_EQ(log.calls().size(), 2u);
}

// With the real keyring: a key item of the wrong length stops every crawl with one user-action
// alert and one log line, however many cycles pass, and is left as it is; once the user puts a
// usable key in its place, crawling resumes and the alert is withdrawn.
TEST_F(CrawlGuardsTest, ADamagedKeyItemStopsCrawlingWithOneAlertUntilTheUserRepairsIt) {
  // The keyring is reached over the session bus, so without one the test is skipped and does not
  // fail.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
    GTEST_SKIP() << "needs the session bus that test.sh starts";
  auto secrets = std::make_shared<platform::LibsecretStore>("org.quillfern.Secret");
  // A random service name keeps the item apart from those of other runs and from the user's own
  // entries in the same keyring.
  const std::string service = "QuillfernTest-" + std::to_string(std::random_device{}());
  // Thirty-one bytes is a length that is not accepted for a key. It is stored before the keychain
  // is set up, so that setup meets an existing item.
  const Bytes damaged(31, 0x5A);
  ASSERT_TRUE(secrets->store({{"service", service}}, service, damaged));
  ASSERT_TRUE(settings.setString(std::string(Keychain::kUseEncryptionKey), "enabled"));
  Keychain keychain(secrets, settings, service);
  keychain.setUpEncryptionKey();

  AuthHandler::Environment env;
  env.contentKey = keychain.encryptionKey();
  // Asks the keychain again on each call, so the hub sees the repaired key without being rebuilt.
  env.currentContentKey = [&] { return keychain.encryptionKey(); };
  auto auth = makeHub(std::move(env));
  link(1);
  link(3);
  for (int cycle = 0; cycle < 5; ++cycle) auth->crawlConfiguredProviders();
  EXPECT_TRUE(crawls().empty());
  {
    std::lock_guard lock(alerts->mutex);
    ASSERT_EQ(alerts->raised.size(), 1u);
    EXPECT_EQ(alerts->raised[0].alertText, "User action needed for Keyring");
    EXPECT_EQ(alerts->raised[0].type, AlertType::userActionNeeded);
    EXPECT_EQ(alerts->raised[0].originService, AuthHandler::kKeyringAlertOrigin);
  }
  const auto lines = logLines();
  // Five cycles and one line: the state is logged when it is found and not once per cycle.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "logMessage:The content key in the keyring is damaged; crawling stopped"),
            1);
  auto items = secrets->search({{"service", service}});
  ASSERT_TRUE(items);
  // Still a single item with its bytes unchanged, so no new key was written over it or beside it.
  // Content sealed with an overwritten key could not be opened again.
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].secret, damaged);

  ASSERT_TRUE(keychain.storeEncryptionKey(*SymmetricKey::generate()));
  auth->crawlConfiguredProviders();
  EXPECT_EQ(crawls(), (std::vector<std::string>{"Google:crawl", "Slack:crawl"}));
  {
    std::lock_guard lock(alerts->mutex);
    ASSERT_EQ(alerts->cleared.size(), 1u);
    EXPECT_EQ(alerts->cleared[0],
              (AlertClear{AlertType::userActionNeeded, AuthHandler::kKeyringAlertOrigin}));
  }
  keychain.deleteKeychainItems();
}

TEST_F(CrawlGuardsTest, AMissingParserProgramRaisesOneAlertAndStopsCrawlingUntilItIsThere) {
  bool present = false;
  AuthHandler::Environment env;
  // A function and not a fixed value, so the hub can notice that the program has appeared while it
  // is running.
  env.parserProgramPresent = [&] { return present; };
  auto auth = makeHub(std::move(env));
  link(3);
  auth->crawlConfiguredProviders();
  // The second cycle finds the program still absent and must not raise the alert again.
  auth->crawlConfiguredProviders();
  EXPECT_TRUE(crawls().empty());
  {
    std::lock_guard lock(alerts->mutex);
    ASSERT_EQ(alerts->raised.size(), 1u);
    EXPECT_EQ(alerts->raised.front().alertText, AuthHandler::kParserMissingText);
  }
  present = true;
  auth->crawlConfiguredProviders();
  // Slack alone, because only an account with code 3 is linked in this test.
  EXPECT_EQ(crawls(), std::vector<std::string>{"Slack:crawl"});
  std::lock_guard lock(alerts->mutex);
  ASSERT_EQ(alerts->cleared.size(), 1u);
  EXPECT_EQ(alerts->cleared.front().originService, AuthHandler::kParserAlertOrigin);
}

TEST_F(CrawlGuardsTest, AfterShutDownNoProviderCrawls) {
  auto auth = makeHub();
  // With an account linked, a crawl would normally run, so the empty log below is due to the
  // shutdown.
  link(1);
  auth->shutDown();
  auth->crawlConfiguredProviders();
  // Goes round the hub's own check. The pass writes to the log before anything else, so an empty
  // log means it was never entered.
  google->crawl();  // the provider's own gate is shut too
  EXPECT_TRUE(crawls().empty());
}

// ---- The index step

class IndexStepTest : public test::HubFixture {
 protected:
  // Account and table number must agree with rows() below, since both describe the same item.
  IndexableDocument document(const std::string& id) {
    IndexableDocument d;
    d.id = id;
    d.account = kAccount;
    d.table_id = 3;
    d.title = "Harbour notes";
    d.metadata.type = DocumentMetadataType::mail;
    return d;
  }
  IndexRows rows(const std::string& id) { return {kAccount, 3, 0, id}; }
  // The query helper returns text, which is why the count is cast in SQL. A count query gives one
  // row even when it counts nothing, so -1 stands for a query that gave no result. It fails both
  // checks used below, greater than 0 and equal to 0.
  std::int64_t count(const std::string& sql, const std::string& id) {
    const auto found = store->queryStrings(sql, {id});
    return found.empty() ? -1 : std::stoll(found.front());
  }
  std::int64_t indexingRows(const std::string& id) {
    return count("SELECT CAST(count(*) AS TEXT) FROM Indexing WHERE metadata_id = ?", id);
  }

  static constexpr const char* kAccount = "0B7D6B1E-3C2A-4F5E-9D8C-7A6B5C4D3E2F";
  // Contains zebra, a word that the replacement text in the re-index test lacks, so a search can
  // tell the two texts apart.
  static constexpr const char* kText = "The zebra crossed the quartz harbour at dawn.";
};

TEST_F(IndexStepTest, AnItemIsIndexedOnlyWhenWhatItsTextGaveIsStored) {
  const SymmetricKey key = *SymmetricKey::generate();
  struct Case {
    const char* name;
    ContentKey key;
    bool shutdown;
    bool handler;
    IndexStep step;
  };
  // The first row is the one that succeeds; each row after it changes one condition from that row.
  // A search model is not among the requirements, as keyword pieces are enough for an item to
  // count as indexed.
  const Case cases[] = {
      {"no model: keyword-only", key, false, true, IndexStep::indexed},
      {"content key missing", ContentKey::missing(), false, true, IndexStep::notStored},
      {"shutting down", key, true, true, IndexStep::notStored},
      {"no indexing handler", key, false, false, IndexStep::notStored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the item id, so the row counts of one case cannot include those of
    // another.
    const std::string id = c.name;
    llm->shutdownInProgress = c.shutdown;
    const auto step = indexItemText(*store, c.handler ? llm.get() : nullptr, c.key, kText,
                                    document(id), rows(id));
    // Put back at once, because the handler is shared with the following cases and with the call
    // after the loop.
    llm->shutdownInProgress = false;
    EXPECT_EQ(step, c.step);
    if (step == IndexStep::indexed) {
      EXPECT_GT(indexingRows(id), 0);
      // Exactly one hit for a word that is in the text of every case.
      EXPECT_EQ(indexer->searchDocuments("zebra", {}).size(), 1u);
    } else {
      EXPECT_EQ(indexingRows(id), 0);
    }
  }
  // Empty text has its own result even though the key and handler are fine, so an item with
  // nothing to index is not taken for one that could not be stored.
  EXPECT_EQ(indexItemText(*store, llm.get(), key, "", document("empty"), rows("empty")),
            IndexStep::noText);
  // The three results map to three different stored statuses, so an item that could not be stored
  // stays distinct from one that is done.
  EXPECT_EQ(statusAfter(IndexStep::indexed), 2);
  EXPECT_EQ(statusAfter(IndexStep::noText), 8);
  EXPECT_EQ(statusAfter(IndexStep::notStored), 1);
}

TEST_F(IndexStepTest, AReindexReplacesTheItemsEarlierPiecesOnlyOnceTheNewOnesAreIn) {
  const std::string id = "mail-1";
  ASSERT_EQ(indexItemText(*store, llm.get(), ContentKey::none(), kText, document(id), rows(id)),
            IndexStep::indexed);
  // The row ids serve as a fingerprint of the pieces: the same ids later mean that the rows were
  // left alone, and different ids mean that they were written anew.
  const auto before = store->queryStrings("SELECT id FROM Indexing WHERE metadata_id = ?", {id});
  // Without rows here, the comparisons below would hold for two empty lists and prove nothing.
  ASSERT_FALSE(before.empty());

  // A re-index that cannot be stored leaves the earlier pieces as they were.
  EXPECT_EQ(indexItemText(*store, llm.get(), ContentKey::missing(), "Lighthouse keeper logbook.",
                          document(id), rows(id)),
            IndexStep::notStored);
  // The failed attempt had new text ready, yet the old rows must survive it. Deleting them first
  // would leave the item out of every search until a later attempt succeeded.
  EXPECT_EQ(store->queryStrings("SELECT id FROM Indexing WHERE metadata_id = ?", {id}), before);

  EXPECT_EQ(indexItemText(*store, llm.get(), ContentKey::none(), "Lighthouse keeper logbook.",
                          document(id), rows(id)),
            IndexStep::indexed);
  const auto after = store->queryStrings("SELECT id FROM Indexing WHERE metadata_id = ?", {id});
  // The same number as before: had the old rows stayed beside the new ones, there would be more.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NE(after, before);
  // The search index has to follow the table, so the old text may no longer be found.
  EXPECT_TRUE(indexer->searchDocuments("zebra", {}).empty());
  EXPECT_EQ(indexer->searchDocuments("lighthouse", {}).size(), 1u);
}

}  // namespace crawl_guards_test
}  // namespace
}  // namespace quillfern
