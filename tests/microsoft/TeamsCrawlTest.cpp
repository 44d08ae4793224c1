// The Teams crawl against the imitation Graph: the paths of teams, channels, messages and
// replies, what a message with its replies leaves in the index, what failures keep pending,
// and when gone messages and channels are removed.
#include <gtest/gtest.h>

#include "storage/SearchHelpers.h"
#include "tests/microsoft/MicrosoftCrawlFixture.h"

namespace quillfern::microsoft::test {
namespace {

constexpr const char* kChannel = "19:a@thread.tacv2";

class TeamsCrawlTest : public MicrosoftCrawlFixture {
 protected:
  void TearDown() override {
    teams.reset();
    MicrosoftCrawlFixture::TearDown();
  }

  TeamsProvider& makeTeams(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto c = crawlConfiguration();
    c.requestTimeout = timeout;
    auto o = options(c);
    o.parseInProcess = true;
    teams = std::make_shared<TeamsProvider>(store, embedder, std::move(o));
    return *teams;
  }

  Uuid linkTeams(bool firstPassDone = true, const std::string& user = "ann@contoso.com") {
    const Uuid id = Uuid::random();
    Service service;
    service.id = id;
    service.serviceDisplayName = user;
    service.serviceCode = 5;
    service.isInitialCrawlFinished = firstPassDone;
    if (firstPassDone) service.lastCrawlEndTime = 1'700'000'000;
    registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
    MsalInteractiveResult tokens{user, kAccess, "rt-0", 30 * 86400};
    EXPECT_TRUE(teams->applicationContext()->storeAccount(teams->tokenItemName(id.toString()), user,
                                                          tokens));
    return id;
  }

  void teamsPass() {
    clock->advance(3600);
    teams->crawl();
  }

  std::vector<std::string> messageIds(const Uuid& id) {
    return column("SELECT id FROM TeamsMessage WHERE account = ? ORDER BY id", id.toString());
  }
  std::int64_t messageStatus(const Uuid& id, const std::string& message) {
    return status("TeamsMessage", id, message);
  }
  std::string indexedText(const Uuid& id, const std::string& message) {
    std::string text;
    for (const auto& p :
         store->queryStrings("SELECT content FROM Indexing WHERE account = ? AND metadata_id = ?",
                             {id.toString(), message}))
      text += openText(p, ContentKey::none());
    return text;
  }
  std::vector<std::string> targetsWith(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.target.find(part) != std::string::npos) out.push_back(r.target);
    }
    return out;
  }

  std::shared_ptr<TeamsProvider> teams;
};

TEST_F(TeamsCrawlTest, MessagesAreIndexedWithEveryPageOfTheirReplies) {
  makeTeams();
  const Uuid id = linkTeams();
  FakeTeamsMessage launch{"1700000000001", "<p>Release notes for the spring launch</p>", "Launch"};
  launch.replies = {{"r1", "Shipping on Monday"},
                    {"r2", "Ann joined the channel", "systemEventMessage"},
                    {"r3", "Typeless replies still count", std::nullopt}};
  FakeTeamsMessage system{"1700000000002", "Bob added Eve", std::nullopt, "systemEventMessage"};
  FakeTeamsMessage typeless{"1700000000003", "Not read", std::nullopt, std::nullopt};
  typeless.replies = {{"r4", "Read from the reply"}};
  graph.teams = {{"t-1", {{kChannel, {launch, system, typeless}}}}};
  teamsPass();

  EXPECT_EQ(messageIds(id),
            (std::vector<std::string>{"1700000000001", "1700000000002", "1700000000003"}));
  EXPECT_EQ(messageStatus(id, "1700000000001"), 2);
  EXPECT_EQ(messageStatus(id, "1700000000002"), 8) << "a system event without replies";
  EXPECT_EQ(messageStatus(id, "1700000000003"), 2);
  const auto text = indexedText(id, "1700000000001");
  // The body's text after the subject, then the replies.
  for (const auto* part : {"Launch", "Release notes for the spring launch", "Shipping on Monday",
                           "Typeless replies still count"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
  EXPECT_EQ(text.find("<p>"), std::string::npos) << text;
  EXPECT_EQ(text.find("joined"), std::string::npos);
  EXPECT_EQ(indexedText(id, "1700000000003").find("Not read"), std::string::npos);
  EXPECT_NE(indexedText(id, "1700000000003").find("Read from the reply"), std::string::npos);

  // The channel id is encoded down to its letters and digits in every path; team and message
  // ids go as they are; the messages and the replies came in two pages each.
  const auto beta = targetsWith("/beta/");
  ASSERT_FALSE(beta.empty());
  for (const auto& t : beta) {
    EXPECT_TRUE(t.starts_with("/beta/teams/t-1/channels/19%3Aa%40thread%2Etacv2/messages")) << t;
  }
  EXPECT_EQ(targetsWith("/messages?$skip=2").size(), 1u);
  EXPECT_EQ(targetsWith("/1700000000001/replies").size(), 2u);
  EXPECT_EQ(server.requestsTo("/v1.0/teams/t-1/channels").size(), 1u);

  // Times are read in UTC; the pieces carry the message's time.
  const double modified = quillfern::test::utcSeconds(2024, 6, 10, 8) + 0.123;
  EXPECT_NEAR(store->getTeamsMessage(id.toString(), "1700000000001")->modified, modified, 1e-6);
  for (const auto& m : store->queryStrings(
           "SELECT CAST(modified AS TEXT) FROM Indexing WHERE metadata_id = '1700000000001'"))
    EXPECT_NEAR(std::stod(m), modified, 1e-3);

  // Listed again unchanged, no message is fetched again.
  const auto fetched = targetsWith("/messages/").size();
  teamsPass();
  EXPECT_EQ(targetsWith("/messages/").size(), fetched);
}

// Teams sends what people write as HTML: its words reach the keywords and the excerpts, its
// markup does not; a mention keeps the name it shows. A text body stays as it is.
TEST_F(TeamsCrawlTest, HtmlBodiesAreIndexedAsTheirWords) {
  makeTeams();
  const Uuid id = linkTeams();
  FakeTeamsMessage card{"m1",
                        "<div><p>Hello <at id=\"0\">Jane Smith</at> and <at id=\"1\">Omar "
                        "Haddad</at>,</p><p>the <b>quarterly</b>&nbsp;forecast is ready &amp; "
                        "checked.</p><attachment id=\"card-0\"></attachment></div>",
                        "Forecast"};
  card.cards = {R"({"type":"AdaptiveCard","version":"1.4","body":[{"type":"TextBlock",)"
                R"("text":"Pipeline status"}]})"};
  card.replies = {{"r1", "<p>Thanks <at id=\"0\">Jane Smith</at></p><div>Looks good</div>"}};
  FakeTeamsMessage plain{"m2", "if a < b then <keep> the signs", "Signs"};
  plain.contentType = "text";
  graph.teams = {{"t-1", {{kChannel, {card, plain}}}}};
  teamsPass();
  ASSERT_EQ(messageStatus(id, "m1"), 2);
  ASSERT_EQ(messageStatus(id, "m2"), 2);

  const auto excerpts = [&](const std::string& message) {
    std::vector<std::uint64_t> ids;
    for (const auto& p : store->queryStrings(
             "SELECT CAST(id AS TEXT) FROM Indexing WHERE metadata_id = ?", {message}))
      ids.push_back(std::stoull(p));
    SearchHelpers helpers(store, ContentKey::none(),
                          [](std::string_view) { return std::optional<std::string>("Ann"); });
    std::string text;
    for (const auto& [entry, around] : helpers.loadIndexingEntries(ids, 0)) {
      const auto result = helpers.makeSearchResult(entry, std::nullopt);
      if (result) text += result->excerpt + " ";
    }
    return text;
  };
  const auto keywords = [&](const std::string& message) {
    std::string text;
    for (const auto& k :
         store->queryStrings("SELECT keywords FROM DocumentKeywords WHERE account = ? AND id = ?",
                             {id.toString(), message}))
      text += k + " ";
    for (const auto& k : store->queryStrings(
             "SELECT keywords FROM ChunkKeywords WHERE account = ? AND metadata_id = ?",
             {id.toString(), message}))
      text += k + " ";
    return text;
  };

  const auto excerpt = excerpts("m1");
  const auto words = keywords("m1");
  SCOPED_TRACE(excerpt + " | " + words);
  for (const auto* part :
       {"Hello Jane Smith and Omar Haddad,", "quarterly forecast is ready & checked.",
        "Thanks Jane Smith", "Looks good"})
    EXPECT_NE(excerpt.find(part), std::string::npos) << part;
  for (const auto* word : {"forecast", "quarterly", "haddad"})
    EXPECT_NE(words.find(word), std::string::npos) << word;
  for (const auto& text : {excerpt, words}) {
    for (const auto* tag : {"<", ">", "attachment", "div", "nbsp", "amp", "id=", "card-0"})
      EXPECT_EQ(text.find(tag), std::string::npos) << tag;
  }
  EXPECT_NE(excerpts("m2").find("if a < b then <keep> the signs"), std::string::npos);
}

TEST_F(TeamsCrawlTest, ASharedChannelWithoutACreationTimeIsCrawledWithTheOthers) {
  makeTeams();
  const Uuid id = linkTeams();
  FakeChannel shared{"19:s@thread.skype", {{"s1", "Contract review with the partner"}}};
  shared.shared = true;
  // Never edited: Graph sends no modification time, so the creation time dates it.
  shared.messages[0].lastModifiedDateTime = "";
  shared.messages.push_back({"s2", "Partner onboarding checklist"});
  graph.teams = {{"t-1", {{kChannel, {{"g1", "Budget for the spring launch"}}}, shared}}};
  teamsPass();

  EXPECT_EQ(messageIds(id), (std::vector<std::string>{"g1", "s1", "s2"}));
  for (const auto* message : {"g1", "s1", "s2"}) EXPECT_EQ(messageStatus(id, message), 2) << message;
  EXPECT_NE(indexedText(id, "s1").find("Contract review"), std::string::npos);
  EXPECT_NE(indexedText(id, "s2").find("onboarding"), std::string::npos);
  EXPECT_NEAR(store->getTeamsMessage(id.toString(), "s1")->modified,
              quillfern::test::utcSeconds(2024, 6, 11, 9) + 1800, 1e-6);
  EXPECT_TRUE(alertsOf(AlertType::readFailure).empty());
  EXPECT_TRUE(alertsOf(AlertType::networkError).empty());

  // Listed again, the message dated by its creation time is not fetched a second time.
  const auto fetched = targetsWith("/messages/s1").size();
  teamsPass();
  EXPECT_EQ(targetsWith("/messages/s1").size(), fetched);
  EXPECT_EQ(messageStatus(id, "s1"), 2);
}

TEST_F(TeamsCrawlTest, AMessageStaysPendingUntilItAndAllItsRepliesAreRead) {
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    std::string key;
    GraphFault fault;
    milliseconds timeout;
    bool refusal;  // the service's answer for the message: given up after three passes
    bool endsPass = false;  // the whole service is down: nothing more is asked in the pass
  } kCases[] = {
      {"replies page refused", "replies:m1:1", GraphFault{404}, milliseconds(10'000), true},
      {"undecodable message", "message:m1", GraphFault{200, R"({"id":5})"}, milliseconds(10'000),
       true},
      {"message 503", "message:m1", GraphFault{503}, milliseconds(10'000), false, true},
      // The message was just answered: an outage of its replies is its own, and it waits.
      {"replies page 503", "replies:m1:1", GraphFault{503}, milliseconds(10'000), false},
      // Slower than the request's own time-out: the transfer ends without a reply, a fault of
      // the message's own request.
      {"no reply", "message:m1", GraphFault{200, "{}", "application/json", {}, milliseconds(2500)},
       milliseconds(1000), false},
  };
  FakeTeamsMessage m1{"m1", "First"};
  m1.replies = {{"r1", "one"}, {"r2", "two"}, {"r3", "three"}};
  graph.teams = {{"t-1", {{kChannel, {m1, {"m2", "Second"}}}}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    registry.editServices([](std::vector<Service>& list) { list.clear(); });
    makeTeams(c.timeout);
    const Uuid id = linkTeams(false);
    graph.clearFaults();
    graph.fault(c.key, c.fault);
    for (int round = 1; round <= 3; ++round) {
      teamsPass();
      EXPECT_EQ(messageStatus(id, "m1"), c.refusal && round == 3 ? 3 : 1) << round;
      // A refused message, or one whose own request failed, never blocks the one after it; a
      // service that is down is asked nothing more in the pass. Only a message that waits on
      // its back-off lets the first pass end.
      EXPECT_EQ(messageStatus(id, "m2"), c.endsPass ? 1 : 2) << round;
      EXPECT_TRUE(indexedText(id, "m1").empty());
      EXPECT_EQ(service(id).isInitialCrawlFinished.value_or(false), !c.refusal && !c.endsPass)
          << round;
    }
    if (c.refusal) {
      // Given up after its third failing pass, it no longer holds the first pass open.
      teamsPass();
    } else {
      // Once the service answers, nothing was lost.
      graph.clearFaults();
      teamsPass();
      EXPECT_EQ(messageStatus(id, "m1"), 2);
      EXPECT_EQ(messageStatus(id, "m2"), 2);
    }
    EXPECT_EQ(service(id).isInitialCrawlFinished, true);
  }
}

TEST_F(TeamsCrawlTest, GoneMessagesAndChannelsGoOnlyAfterAListingWithoutFailures) {
  makeTeams();
  const Uuid id = linkTeams();
  graph.teams = {{"t-1", {{"c1", {{"m1"}, {"m2"}}}, {"c2", {{"m3"}}}}}};
  teamsPass();
  ASSERT_EQ(messageIds(id), (std::vector<std::string>{"m1", "m2", "m3"}));
  ASSERT_FALSE(indexedText(id, "m3").empty());

  // m2 deleted, channel c2 left.
  graph.teams = {{"t-1", {{"c1", {{"m1"}}}}}};
  const struct {
    const char* name;
    std::string key;
    GraphFault fault;
  } kCases[] = {
      {"team list 503", "teams", GraphFault{503}},
      {"team list without its list", "teams", GraphFault{200, R"({"@odata.count":0})"}},
      {"team list undecodable", "teams", GraphFault{200, R"({"value":[{"id":1}]})"}},
      {"channel list 403", "channels:t-1", GraphFault{403}},
      {"message page 429", "messages:c1:0", GraphFault{429}},
      // No team at all for a moment says nothing of the messages stored.
      {"no team at all", "teams", GraphFault{200, R"({"value":[]})"}},
      {"message page without its list", "messages:c1:0", GraphFault{200, "{}"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    graph.clearFaults();
    graph.fault(c.key, c.fault);
    teamsPass();
    EXPECT_EQ(messageIds(id), (std::vector<std::string>{"m1", "m2", "m3"}));
  }
  graph.clearFaults();
  teamsPass();
  EXPECT_EQ(messageIds(id), std::vector<std::string>{"m1"});
  EXPECT_TRUE(indexedText(id, "m2").empty());
  EXPECT_TRUE(indexedText(id, "m3").empty());
  EXPECT_TRUE(
      column("SELECT id FROM DocumentKeywords WHERE account = ? AND id = 'm3'", id.toString())
          .empty());
}

TEST_F(TeamsCrawlTest, ErrorRepliesAreReportedByTheirStatus) {
  makeTeams();
  const Uuid id = linkTeams();
  graph.teams = {{"t-1", {{"c1", {{"m1"}}}}}};
  settings.setInt("messageCrawlFrequency", 60);
  const auto shortPass = [&] {
    clock->advance(120);
    teams->crawl();
  };
  const struct {
    int status;
    AlertType type;
    std::int64_t serviceStatus;
  } kCases[] = {
      {404, AlertType::readFailure, 0},
      {503, AlertType::networkError, 0},
      {401, AlertType::permissionError, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    graph.fault("teams", GraphFault{c.status});
    const auto before = alertsOf(c.type).size();
    shortPass();
    EXPECT_EQ(service(id).serviceStatus, c.serviceStatus);
    if (c.type != AlertType::permissionError) {
      EXPECT_EQ(alertsOf(c.type).size(), before + 1);
    }
  }
  // A permission alert shows from the fourth within half an hour, and does not expire.
  EXPECT_TRUE(alertsOf(AlertType::permissionError).empty());
  for (int i = 0; i < 3; ++i) shortPass();
  ASSERT_FALSE(alertsOf(AlertType::permissionError).empty());
  EXPECT_EQ(alertsOf(AlertType::permissionError).back().expires, 0);
  EXPECT_EQ(alertsOf(AlertType::permissionError).back().urgency, AlertUrgency::medium);
  EXPECT_EQ(alertsOf(AlertType::permissionError).back().alertText,
            "Permissions error reading from Microsoft");
}

TEST_F(TeamsCrawlTest, AnAccountWithoutCachedTokensMustSignInAgain) {
  makeTeams();
  const Uuid id = linkTeams();
  keychain->deleteToken(teams->tokenItemName(id.toString()));
  settings.setInt("messageCrawlFrequency", 60);
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    clock->advance(120);
    teams->crawl();
    EXPECT_EQ(service(id).serviceStatus, 1);
    EXPECT_EQ(service(id).lastCrawlEndTime, static_cast<std::int32_t>(clock->now()));
  }
  ASSERT_EQ(alertsOf(AlertType::permissionError).size(), 1u);
  EXPECT_EQ(alertsOf(AlertType::permissionError)[0].alertText,
            "Reauthentication needed for Teams account ann@contoso.com");
  EXPECT_EQ(alertsOf(AlertType::permissionError)[0].expires, 300);
  EXPECT_EQ(alertsOf(AlertType::permissionError)[0].urgency, AlertUrgency::medium);
  EXPECT_TRUE(graph.authorizations().empty());
}

TEST_F(TeamsCrawlTest, RowsLeftInIndexingAreFetchedAgain) {
  makeTeams();
  const Uuid id = linkTeams();
  graph.teams = {{"t-1", {{"c1", {{"m1", "Fresh text"}}}}}};
  const double modified = quillfern::test::utcSeconds(2024, 6, 10, 8) + 0.123;
  store->upsertTeamsMessage({"m1", id.toString(), "t-1", "c1", "", "", 7, modified, false});
  store->upsertIndexingEntry({424242, id.toString(), 10, 0, "m1", modified, "stale"});
  teamsPass();
  EXPECT_EQ(messageStatus(id, "m1"), 2);
  EXPECT_TRUE(store->queryStrings("SELECT id FROM Indexing WHERE id = 424242").empty());
  EXPECT_NE(indexedText(id, "m1").find("Fresh text"), std::string::npos);
}

}  // namespace
}  // namespace quillfern::microsoft::test
