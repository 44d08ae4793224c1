// The rule every connector keeps, each against its own imitation service on 127.0.0.1: an item
// is marked indexed only when what its text gave is stored. Each connector crawls two items
// under one condition (no embedding model, the content key unreadable, the application
// quitting during the item, the vector store refusing every write), then again as things
// normally are: no item may stand at "indexed" without its Indexing and keyword rows, and the
// second crawl indexes every item. Without the model online items are found by their words,
// and the first start with the model has them indexed again, with vectors, at their next
// crawl.
#include <gtest/gtest.h>

#include <fstream>

#include "sync/LocalProvider.h"
#include "tests/box/BoxFixture.h"
#include "tests/crawl_rules/ConnectorFixtures.h"
#include "tests/dropbox/DropboxFixture.h"
#include "tests/google/GoogleCrawlFixture.h"
#include "tests/inference/ModelFixtures.h"
#include "tests/microsoft/MicrosoftCrawlFixture.h"
#include "tests/slack/SlackFixture.h"

namespace quillfern {
namespace {
namespace indexed_when_stored_test {

// Both texts hold the same words except for the number, so once both items are indexed a search
// for "zebra" must return two documents, whatever subject or file name an item carries.
std::string itemText(const std::string& n) {
  return "The zebra crossed the quartz harbour " + n + " at dawn with the lighthouse keeper.";
}

// caseName casts these values to array indexes, so a new condition must go in the same place in
// its list of names, and into the Values list that instantiates the suite.
enum class Condition { noModel, keyMissing, quitting, vectorsRefused };

using crawl_rules::Adapted;
using crawl_rules::Connector;
using crawl_rules::RefusingVectors;

class GoogleConnector : public crawl_rules::GoogleMailAdapted<> {
 public:
  bool start() override {
    // A false return makes the test skip this connector, so the mails are added only once the
    // fixture has started.
    if (!GoogleMailAdapted::start()) return false;
    google.addMail(google::test::fakeMail("m1", "Zebra", itemText("one")));
    google.addMail(google::test::fakeMail("m2", "Quartz", itemText("two")));
    return true;
  }
};

class MicrosoftConnector : public crawl_rules::OutlookMailAdapted<> {
 public:
  bool start() override {
    if (!OutlookMailAdapted::start()) return false;
    graph.messages = {{"m1", "Zebra", itemText("one")}, {"m2", "Quartz", itemText("two")}};
    return true;
  }
};

class TeamsConnector : public crawl_rules::TeamsAdapted<> {
 public:
  bool start() override {
    if (!TeamsAdapted::start()) return false;
    microsoft::test::FakeTeamsMessage one{"1700000000001", itemText("one")};
    microsoft::test::FakeTeamsMessage two{"1700000000002", itemText("two")};
    // Both messages sit in one channel of one team and differ in id and text, so two rows are
    // expected from a single channel.
    graph.teams = {{"t-1", {{"19:a@thread.tacv2", {one, two}}}}};
    return true;
  }
};

class DropboxConnector : public crawl_rules::DropboxAdapted<> {
 public:
  bool start() override {
    if (!DropboxAdapted::start()) return false;
    dropbox.editFiles([](std::vector<dropbox::test::FakeFile>& files) {
      // For "one" this gives the id "id:one", the path "/one.txt" and the revision "rev-one". The
      // size is taken from the content, so the listing and the download agree.
      for (const char* n : {"one", "two"}) {
        dropbox::test::FakeFile f;
        f.id = std::string("id:") + n;
        f.name = std::string(n) + ".txt";
        f.pathLower = "/" + f.name;
        f.rev = std::string("rev-") + n;
        f.content = itemText(n);
        f.size = f.content.size();
        files.push_back(f);
      }
    });
    return true;
  }
};

class BoxConnector : public crawl_rules::BoxAdapted<> {
 public:
  bool start() override {
    if (!BoxAdapted::start()) return false;
    // The listing of folder "0" names the files, and their texts are registered separately under
    // the same ids. An id used in one place only would leave a file without content.
    box.folder("0", {box::test::fileItem("f1", "one.txt"), box::test::fileItem("f2", "two.txt")});
    box.content("f1", itemText("one"));
    box.content("f2", itemText("two"));
    return true;
  }
};

class SlackConnector : public crawl_rules::SlackAdapted<> {
 public:
  bool start() override {
    if (!SlackAdapted::start()) return false;
    using slack::test::channelJson;
    // The listing names two channels and each channel's page holds one message, so here the two
    // items come from different channels.
    slack.list("", quillfern::test::ScriptedReply(
                       200, slack::test::listPage({channelJson("C1"), channelJson("C2")}, "")));
    slack.page("C1", "",
               quillfern::test::ScriptedReply(200, slack::test::historyPage({slack::test::message(
                                                       "1799000001.000100", itemText("one"))})));
    slack.page("C2", "",
               quillfern::test::ScriptedReply(200, slack::test::historyPage({slack::test::message(
                                                       "1799000002.000100", itemText("two"))})));
    return true;
  }
};

class LocalConnector : public Adapted<test::HubFixture> {
 public:
  const char* name() const override { return "Local"; }
  bool start() override {
    const auto folder = dir / "notes";
    std::filesystem::create_directories(folder);
    // The stream is a temporary that closes at the end of each statement, so both files are
    // completely written before a crawl reads the folder.
    for (const char* n : {"one", "two"})
      std::ofstream(folder / (std::string(n) + ".txt")) << itemText(n);
    return true;
  }
  // Gives up this object's hold on the provider. provider() dereferences the same pointer, so it
  // must not be called afterwards until make() has run again.
  void finish() override { local.reset(); }
  // The test calls this twice. The second call replaces the provider over the same store, as a
  // restart would, and granted_ keeps the folder from being chosen a second time.
  void make(std::shared_ptr<LLModelHandler> handler) override {
    local = std::make_shared<LocalProvider>(store, std::move(handler), localOptions());
    if (granted_) return;
    // As the folder chooser grants it; the grant outlives the provider.
    local->handleLocalPathSelection(std::vector<std::filesystem::path>{dir / "notes"});
    // The paths come from the provider, so this has to follow the selection that gives them to it.
    linkLocal(local->dirPaths());
    granted_ = true;
  }
  ProviderBase& provider() override { return *local; }
  std::string table() const override { return "LocalFile"; }
  // The test reads this to choose its expectations: local files may be indexed while vectors are
  // refused, and the vector checks are left out for them.
  bool online() const override { return false; }

 private:
  std::shared_ptr<LocalProvider> local;
  bool granted_ = false;
};

// The numbers follow the list of names in caseName and the range 0 to 6 of the instantiation. Any
// number above 5 gives the local connector, so a new case needs all three places changed.
std::unique_ptr<Connector> connector(int n) {
  switch (n) {
    case 0:
      return std::make_unique<GoogleConnector>();
    case 1:
      return std::make_unique<DropboxConnector>();
    case 2:
      return std::make_unique<MicrosoftConnector>();
    case 3:
      return std::make_unique<SlackConnector>();
    case 4:
      return std::make_unique<TeamsConnector>();
    case 5:
      return std::make_unique<BoxConnector>();
    default:
      return std::make_unique<LocalConnector>();
  }
}

std::int64_t countOf(SqlStore& store, const std::string& sql, const SqlValues& values = {}) {
  // A query that yields no row leaves -1, which cannot be mistaken for a count of zero.
  std::int64_t n = -1;
  store.queryRows(sql, values, [&](const Statement& r) {
    n = r.int64(0);
    return false;
  });
  return n;
}

// Every row at "indexed" has its Indexing and document keyword rows.
void expectIndexedRowsStored(Connector& c) {
  auto& store = c.sqlStore();
  // With no row at status 2 the loop checks nothing and passes, so the test also counts the
  // indexed rows separately.
  for (const auto& id : store.queryStrings("SELECT id FROM " + c.table() + " WHERE status = 2")) {
    SCOPED_TRACE(id);
    EXPECT_GT(countOf(store, "SELECT count(*) FROM Indexing WHERE metadata_id = ?", {id}), 0);
    EXPECT_GT(countOf(store, "SELECT count(*) FROM DocumentKeywordRows WHERE id = ?", {id}), 0);
  }
}

class IndexedWhenStoredTest : public ::testing::TestWithParam<std::tuple<int, Condition>> {};

TEST_P(IndexedWhenStoredTest, NoItemIsIndexedThatWasNotStoredAndTheNextCrawlIndexesEvery) {
  const auto [which, condition] = GetParam();
  auto c = connector(which);
  SCOPED_TRACE(c->name());
  if (!c->start()) GTEST_SKIP() << "needs the session bus that test.sh starts";
  auto& store = c->sqlStore();
  // The query runs anew at each call, so the same lambda serves after the first crawl and after
  // the second.
  const auto indexed = [&] {
    return countOf(store, "SELECT count(*) FROM " + c->table() + " WHERE status = 2");
  };

  // Declared outside the branches because the vector store opened in this folder is still used by
  // the pass that follows them.
  test::TempDir refusing;
  if (condition == Condition::quitting) {
    // The handler is built before make() runs, so the callback holds a reference to the connector
    // and asks for its provider only when it is called, during the item.
    c->make(c->startHandler(true, [&c] { c->provider().shutDown(); }));
  } else if (condition == Condition::vectorsRefused) {
    c->make(c->startHandler(true, {}, std::make_shared<RefusingVectors>(refusing / "v.db")));
  } else {
    // Only noModel starts without a model. For keyMissing the model is there, so the unreadable
    // key alone must keep the items from being indexed. The key is set on the provider, which
    // exists only after make().
    c->make(c->startHandler(condition != Condition::noModel));
    if (condition == Condition::keyMissing) c->provider().useContentKey(ContentKey::missing());
  }
  c->pass();
  expectIndexedRowsStored(*c);
  // Online items without a model are indexed by their words: two rows, a hit for "zebra", and no
  // vector, so the highest vector id is still 0.
  if (condition == Condition::noModel && c->online()) {
    EXPECT_EQ(indexed(), 2);
    EXPECT_FALSE(c->keywordIndexer().searchDocuments("zebra", {}).empty());
    EXPECT_EQ(c->vectorStore().maxId(), 0u);
  } else if (condition == Condition::vectorsRefused && !c->online()) {
    EXPECT_EQ(indexed(), 2);  // local files are indexed by their words alone
  } else if (condition != Condition::noModel) {
    // Reached for keyMissing and quitting with every connector, and for vectorsRefused with the
    // online ones. The local connector without a model matches no branch, so only the stored rows
    // are checked for it.
    EXPECT_EQ(indexed(), 0);
  }

  // As things normally are, after a restart that finds the model.
  c->make(c->startHandler(true));
  c->pass();
  expectIndexedRowsStored(*c);
  // Two rows, not four: the second crawl must bring the existing items to "indexed" and not add
  // copies of them.
  EXPECT_EQ(indexed(), 2);
  EXPECT_EQ(c->keywordIndexer().searchDocuments("zebra", {}).size(), 2u);
  if (c->online()) {
    // The newest pieces are the re-indexed ones, and they have vectors.
    EXPECT_GT(c->vectorStore().maxId(), 0u);
    // A vector carries the id of its piece. If the first crawl left pieces 1 and 2 and the second
    // wrote 3 and 4, both sides must be 4; a re-indexed piece without its vector would leave the
    // left side lower.
    EXPECT_EQ(static_cast<std::int64_t>(c->vectorStore().maxId()),
              countOf(store, "SELECT max(id) FROM Indexing"));
  }
  c->finish();
}

// Joins the two names without a separator, since googletest allows no spaces or dashes in them:
// (2, quitting) becomes "MicrosoftQuitting".
std::string caseName(const ::testing::TestParamInfo<std::tuple<int, Condition>>& info) {
  const char* names[] = {"Google", "Dropbox", "Microsoft", "Slack", "Teams", "Box", "Local"};
  const char* conditions[] = {"NoModel", "KeyMissing", "Quitting", "VectorsRefused"};
  return std::string(names[std::get<0>(info.param)]) +
         conditions[static_cast<int>(std::get<1>(info.param))];
}

// Range leaves out its end, so the connectors are 0 to 6, and with four conditions this makes 28
// cases.
INSTANTIATE_TEST_SUITE_P(
    EveryConnector, IndexedWhenStoredTest,
    ::testing::Combine(::testing::Range(0, 7),
                       ::testing::Values(Condition::noModel, Condition::keyMissing,
                                         Condition::quitting, Condition::vectorsRefused)),
    caseName);

}  // namespace indexed_when_stored_test
}  // namespace
}  // namespace quillfern
