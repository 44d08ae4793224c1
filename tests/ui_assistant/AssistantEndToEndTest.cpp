// The whole road from a granted folder to an answer on screen, with the real parts: the folder
// chooser's answer through the account hub and account addition, the crawler loop on the
// manual clock, the keyword index, the search pipeline over the models' handler as the
// application builds it, the assistant view typed into offscreen, and the maker's service on
// 127.0.0.1 with a session signed in through the real keyring.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "runtime/MainQueue.h"
#include "search/ConversationHistoryManager.h"
#include "search/SearchManager.h"
#include "storage/SearchHelpersLinks.h"
#include "sync/AccountAdditionHelper.h"
#include "sync/AuthHandler.h"
#include "sync/CrawlerLoop.h"
#include "tests/fixtures/Eventually.h"
#include "tests/search/QuestionFixture.h"
#include "tests/sync/HubFixture.h"
#include "ui/assistant/qt/AssistantView.h"
#include "ui/assistant/qt/ConversationView.h"
#include "ui/assistant/qt/ResultViews.h"
#include "ui/assistant/qt/SingleQueryView.h"

namespace quillfern {
namespace {

using test::ScriptedReply;

using test::SilentNetworkPath;
using test::writeFile;

class AssistantEndToEndTest : public test::HubFixture {
 protected:
  void SetUp() override {
    if (!test::MakerService::available()) GTEST_SKIP() << "needs the session bus of test.sh";
    service = std::make_unique<test::MakerService>();
    service->signIn();
    auto generated = SymmetricKey::generate();
    ASSERT_TRUE(generated);
    key = ContentKey(*generated);

    auto env = hubEnvironment(key);
    auto local = localOptions(picker);
    local.contentKey = key;
    auth = AuthHandler::create(store, llm, env, std::move(local));

    auto options = loopOptions();
    options.pathSource = std::make_unique<SilentNetworkPath>();  // stays "available"
    loop = std::make_unique<CrawlerLoop>(auth, nullptr, llm, std::move(options));

    SearchManager::Config config;
    config.summary.userManager = service->userManager.get();
    config.summary.session = service->session;
    config.summary.clock = service->clock;
    config.summary.trackEvent = [](std::string_view, std::string_view) {};
    config.contentKey = key;
    config.canWriteAnswers = [] { return true; };
    config.clock = clock;
    search = std::make_shared<SearchManager>(store, llm, config);
    view = makeAssistantView(
        search, std::make_shared<ConversationHistoryManager>(store, &hub, clock), nullptr);
  }
  void TearDown() override {
    view.reset();
    // The question task holds the search side until it ends; it must end before its parts go.
    if (search) {
      EXPECT_TRUE(test::eventually([&] { return search.use_count() == 1; }));
    }
    search.reset();
    loop.reset();
    drainMainQueue();
  }

  void nextCycle() { nextLoopCycle(*loop); }

  // Runs the main queue and Qt's events until `done`, within a generous deadline.
  bool settleUntil(const std::function<bool()>& done) {
    return drainMainQueueUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        std::chrono::seconds(60));
  }

  ScopedClock pinned{clock};
  std::unique_ptr<test::MakerService> service;
  std::shared_ptr<test::ScriptedPicker> picker = std::make_shared<test::ScriptedPicker>();
  ContentKey key;
  std::shared_ptr<AuthHandler> auth;
  std::unique_ptr<CrawlerLoop> loop;
  std::shared_ptr<SearchManager> search;
  std::unique_ptr<AssistantView> view;
};

TEST_F(AssistantEndToEndTest, ATypedQuestionListsTheLinkedFileFirstAndShowsTheServicesAnswer) {
  const auto folder = dir / "Linked";
  std::filesystem::create_directories(folder / "harbour");
  // Both matching files hold every word of the question and tie on the keyword score. Below
  // sixteen results a tie keeps the index's order (by random id); from there on the newer
  // item goes first. So the expected file has many matching pieces and is the newer one.
  std::string keys;
  for (int i = 0; i < 48; ++i)
    keys += "Lighthouse keys, entry " + std::to_string(i + 1) +
            ": the keeper hangs the lighthouse keys by the door, and the spare lighthouse keys "
            "are in the desk. ";
  writeFile(folder / "harbour" / "lighthouse keys.txt", keys);
  writeFile(folder / "tides.txt",
            "Tide tables for the harbour; the office lists who holds the lighthouse keys.");
  writeFile(folder / "groceries.txt", "Bread, apples and coffee for the week.");
  const auto setModified = [](const std::filesystem::path& path, double seconds) {
    const std::chrono::sys_seconds at{std::chrono::seconds(static_cast<std::int64_t>(seconds))};
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(at));
  };
  setModified(folder / "harbour" / "lighthouse keys.txt", test::kHubStart - 3600);
  setModified(folder / "tides.txt", test::kHubStart - 86400);
  const std::string root = std::filesystem::canonical(folder).string();
  const std::string expected = links::fileUrl(root + "/harbour/lighthouse keys.txt");

  ASSERT_NO_FATAL_FAILURE(grantFolders(auth, *picker, {folder}));
  loop->start();
  nextCycle();
  ASSERT_EQ(registry.localService()->isInitialCrawlFinished, true);

  const std::string answer = "The keys hang by the lighthouse door; spares are in the desk.";
  service->server.script("/v1/llm", ScriptedReply(200, Json{{"response", answer}}.dump()));

  view->resize(720, view->height());
  view->show();
  QTest::keyClicks(view->queryField(), "where are the lighthouse keys");
  QTest::keyClick(view->queryField(), Qt::Key_Return);

  // Settled: the question has left the streaming slot for the conversation, and its row
  // shows the service's answer.
  const auto& model = view->model().conversation();
  SingleQueryView* row = nullptr;
  auto answerShown = [&] {
    const auto& conversation = model.currentConversation();
    if (model.currentQuery() || !conversation || conversation->queries.size() != 1u) return false;
    const auto& rows = view->conversationView()->rows();
    const auto it = rows.find(conversation->queries.back().id.toString());
    if (it == rows.end()) return false;
    row = it->second;
    for (auto* label : row->findChildren<QLabel*>("answerText"))
      if (label->text().toStdString() == answer) return true;
    return false;
  };
  ASSERT_TRUE(settleUntil(answerShown));

  // The service was asked the typed question over the indexed file, listed first.
  const auto sent = service->server.requestsTo("/v1/llm");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = Json::parse(sent[0].body);
  EXPECT_EQ(body["query"], "where are the lighthouse keys");
  ASSERT_FALSE(body["sources"].empty());
  EXPECT_EQ(body["sources"].at(0), expected);
  EXPECT_NE(body["context"].get<std::string>().find("the spare lighthouse keys are in the desk"),
            std::string::npos);

  // The answer's "Sources": that file first, the other after it, the unrelated one not at all.
  // The widgets carry no Q_OBJECT of their own, so they are found by name.
  const auto panels = row->findChildren<QWidget*>("resultPanel");
  ASSERT_EQ(panels.size(), 1u);
  const auto& rows = static_cast<ResultPanel*>(panels.front())->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]->layout().result.deeplink, links::fileUrl(root + "/tides.txt"));
  EXPECT_EQ(rows.front()->layout().result.deeplink, expected);
  EXPECT_NE(rows.front()->title()->text().toStdString().find("lighthouse keys"), std::string::npos)
      << rows.front()->title()->text().toStdString();

  const char* bin = std::getenv("QUILLFERN_TEST_BIN");
  const QString shots = QString(bin ? bin : ".") + "/../screenshots";
  QDir().mkpath(shots);
  const QString file = shots + "/assistant-end-to-end.png";
  EXPECT_TRUE(view->grab().save(file)) << file.toStdString();
}

}  // namespace
}  // namespace quillfern
