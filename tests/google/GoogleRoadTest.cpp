// The whole road of a Google account: signed in through the hub with the browser played by the
// test, crawled in one cycle, and found by a question: a mail, a Drive PDF, a Google Doc and a
// calendar event, each with its link.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "connectors/google/GoogleUtils.h"
#include "runtime/UrlHelpers.h"
#include "search/SearchManager.h"
#include "search/SearchTask.h"
#include "sync/AccountAdditionHelper.h"
#include "tests/fixtures/HeldMainTasks.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/google/GoogleCrawlFixture.h"
#include "tests/search/QuestionFixture.h"

namespace quillfern::google::test {
namespace {

class GoogleRoadTest : public GoogleCrawlFixture {
 protected:
  quillfern::test::HeldMainTasks mainThread;
  // Filled by the openBrowser callback; the redirect address and the state are later read out of
  // it.
  std::string opened;
};

TEST_F(GoogleRoadTest, SignInCrawlAndAskFindsEveryKindOfItem) {
  // The first reply carries the refresh token and grants the same scopes, 0 to 3, that addAccount
  // asks for below. The second has no refresh token and a lifetime of one second.
  google.tokenReplies(
      {Fault::http(200, nlohmann::json{{"access_token", "ya29.first"},
                                       {"refresh_token", "1//road"},
                                       {"expires_in", 3599},
                                       {"scope", GoogleUtils::scopeString({0, 1, 2, 3})},
                                       {"token_type", "Bearer"}}
                            .dump()),
       Fault::http(
           200,
           R"({"access_token":"ya29.pass","expires_in":1,"scope":"x","token_type":"Bearer"})")});
  // Every item added from here on contains the word "lighthouse", so a single question has to find
  // all four.
  google.addMail(
      fakeMail("m1", "Lighthouse keys", "The lighthouse keys hang by the harbour door."));
  auto pdf = fakeFile(
      "p1", "application/pdf",
      quillfern::test::makePdf(
          {{612, 792, quillfern::test::pdfText(72, 700, 12, "Lighthouse repair invoice")}}));
  google.addFile(pdf);
  google.addFile(fakeFile(
      "d1", "application/vnd.google-apps.document",
      R"({"title":"Plan","body":{"content":[{"paragraph":{"elements":[{"textRun":{"content":"Lighthouse paint plan for spring"}}]}}]}})"));
  google.addCalendar("team@group.example.com");
  google.setEvents("team@group.example.com",
                   {R"({"id":"e1","summary":"Lighthouse tour","updated":"2026-03-01T10:00:00.000Z",
                        "htmlLink":"https://calendar.example/e1",
                        "start":{"dateTime":"2027-05-01T09:00:00Z"},"end":{"dateTime":"2027-05-01T10:00:00Z"}})"});

  auto options = providerOptions<GoogleProvider::Options>();
  options.configuration = configuration();
  options.requestTimeout = requestTimeout;
  options.parseInProcess = true;
  // Nothing is launched: the address is kept and success reported, and the test then makes the
  // redirect request itself.
  options.openBrowser = [this](const std::string& url) {
    std::lock_guard lock(mainThread.mutex);
    opened = url;
    return true;
  };
  // The provider and the hub get the same poster, so the work of both lands in the one queue that
  // the test drains.
  const auto toMain = mainThread.poster();
  options.toMain = toMain;
  provider = std::make_shared<GoogleProvider>(store, embedder, std::move(options));
  auto env = hubEnvironment();
  env.toMain = toMain;
  auto authHub = AuthHandler::create({provider}, store, embedder, env);
  // The hub is created from the provider, so the provider can only be given its hub afterwards,
  // and before the sign-in starts.
  provider->attach(authHub);

  std::vector<QuillfernAuthRequestResponse> answers;
  auto helper = AccountAdditionHelper::create(authHub, mainThread.keeper(answers),
                                              {&hub, &registry, &analytics});
  helper->addAccount(1, {0, 1, 2, 3});
  const auto redirect = queryItemValue(opened, "redirect_uri");
  ASSERT_FALSE(redirect.empty());
  httplib::Client browser("127.0.0.1", std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  // The state goes back as it was sent, tying the reply to this sign-in. The check needs only some
  // HTTP response, whatever its status; the sign-in itself is judged by the answer below.
  ASSERT_TRUE(browser.Get(*urlPathAndQuery(redirect) +
                          "?code=4%2Fcode&state=" + queryItemValue(opened, "state")));
  const auto answer = mainThread.runUntilFirst(answers);
  ASSERT_TRUE(answer && answer->authStatus) << (answer ? answer->diagnosticMessage : "none");
  // Exactly one account must exist, because front() is taken from this list after the crawl.
  ASSERT_EQ(registry.serviceIDsWithCode(1).size(), 1u);

  authHub->crawlConfiguredProviders();
  const auto account = registry.serviceIDsWithCode(1).front();
  EXPECT_EQ(registry.findService(*Uuid::parse(account))->isInitialCrawlFinished, true);

  SearchManager::Config config;
  config.contentKey = ContentKey::none();
  config.canWriteAnswers = [] { return false; };
  SearchManager manager(store, embedder, config);
  std::vector<SearchResult> results;
  std::atomic<bool> done{false};
  SingleQuery q;
  q.id = Uuid::random();
  q.query = "lighthouse";
  // Each delivery of results replaces the previous list, so the checks see the last one.
  SearchCallbacks callbacks{
      [&](std::vector<SearchResult> r) { results = std::move(r); },
      [&](bool, const std::string&) { return true; },
      [&](std::optional<SummaryResult>, std::optional<std::vector<SearchResult>>) { done = true; },
      {}};
  // The task uses the manager, the query and the callbacks by reference, so it must be finished
  // before the results are read or these locals go away.
  auto task = launchSearchTask(TaskPriority::userInitiated, [&](std::stop_token) {
    manager.search(q, std::nullopt, callbacks);
  });
  quillfern::test::finishQuestionTask(task);

  std::map<std::int32_t, std::string> links;  // table -> deep link
  for (const auto& r : results) links[r.table_id] = r.deeplink;
  EXPECT_EQ(results.size(), 4u);
  // A table without a result yields an empty link here, so a missing item shows up as a mismatch.
  EXPECT_EQ(links[3], "https://mail.google.com/mail/u/#inbox/m1");
  EXPECT_EQ(links[8], "https://calendar.example/e1");
  bool pdfSeen = false, docSeen = false;
  // The map keeps one link per table, so the two Drive items are looked for in the full list,
  // where neither can hide the other.
  for (const auto& r : results) {
    pdfSeen = pdfSeen || r.deeplink == "https://drive.example/p1";
    docSeen = docSeen || r.deeplink == "https://drive.example/d1";
  }
  EXPECT_TRUE(pdfSeen);
  EXPECT_TRUE(docSeen);
}

}  // namespace
}  // namespace quillfern::google::test
