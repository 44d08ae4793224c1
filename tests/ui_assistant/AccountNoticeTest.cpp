// The account notice: which one shows for the linked accounts of a real registry, its text
// with the cut of a long name, the invitation's buttons and what they start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "runtime/Analytics.h"
#include "runtime/MainQueue.h"
#include "runtime/QuillfernEventReceiver.h"
#include "tests/fixtures/TempDir.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/AssistantModel.h"
#include "ui/assistant/qt/AssistantView.h"
#include "ui/assistant/qt/MissingAccountsMessage.h"

namespace quillfern {
namespace {

// Kept as a std::string so that a plain literal can be joined to it with + in the expected texts
// below.
const std::string kTail = " - results may be incomplete till completed";

// The registry is built over the settings, hub and analytics declared above it, so these must stay
// declared first: members are built in this order and destroyed in reverse. Sign-ins are only
// recorded. A test ends one by calling the kept callback itself.
struct NoticeFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  QuillfernNotificationCenter hub;
  UserData settings{dir / "settings.json"};
  Analytics analytics{settings, clock, [](AnalyticsEvent) {}};
  ServiceRegistry registry{settings, hub, analytics};
  // Each started sign-in adds one entry here and one to finishes, so the same index in both
  // belongs to the same sign-in.
  std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> additions;
  std::vector<std::function<void()>> finishes;
  std::vector<std::string> dismissed;

  // Each call makes a new set with its own FakeSearch, while the hub, the registry and the
  // recording vectors stay shared through the fixture. The lambdas capture the fixture, so a model
  // or view built from the result must not outlive the test.
  AssistantModel::Services services() {
    AssistantModel::Services s{std::make_shared<test::FakeSearch>(), nullptr, {}, clock};
    s.hub = &hub;
    s.registry = &registry;
    s.addAccount = [this](std::int64_t code, std::vector<std::int64_t> sources,
                          std::function<void()> finished) {
      // Sorted so that the tests can compare the whole list without depending on the order in
      // which the model passes the sources.
      std::sort(sources.begin(), sources.end());
      additions.emplace_back(code, sources);
      finishes.push_back(std::move(finished));
    };
    s.navigation.dismiss = [this] { dismissed.push_back("dismiss"); };
    return s;
  }
  // The main queue is not owned by the fixture. It is emptied before a test so that earlier work
  // cannot reach it, and again afterwards while the members that queued work may use still exist.
  void SetUp() override { drainMainQueue(); }
  void TearDown() override { drainMainQueue(); }

  // start/end: absent, or seconds since 1970.
  void link(const std::string& name, std::optional<std::int32_t> start,
            std::optional<std::int32_t> end) {
    Service s;
    s.id = Uuid::random();
    s.serviceDisplayName = name;
    s.serviceCode = 1;
    s.lastCrawlStartTime = start;
    s.lastCrawlEndTime = end;
    // A failed ASSERT here leaves link() only. The calling test goes on and fails at its later
    // checks too.
    ASSERT_TRUE(registry.editServices([&](std::vector<Service>& list) { list.push_back(s); }));
  }
};

TEST_F(NoticeFixture, TheTextNamesTheFirstPendingAccountCutAfterTwelveGraphemes) {
  const struct {
    const char* name;
    std::vector<std::string> names;
    std::string text;
  } kCases[] = {
      {"21 characters", {"ada.lovelace@mail.org"}, "Indexing ada.lovelace..." + kTail},
      {"exactly 12", {"ada@mail.org"}, "Indexing ada@mail.org" + kTail},
      // Fourteen graphemes, each an e with a combining acute accent.
      {"combining marks", {std::string(14 * 3, ' ')}, ""},
      {"two pending",
       {"ada@mail.org", "bob@mail.org"},
       "Indexing ada@mail.org and 1 more account" + kTail},
      {"three pending",
       {"ada@mail.org", "bob@mail.org", "eve@mail.org"},
       "Indexing ada@mail.org and 2 more accounts" + kTail},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The registry lives as long as the test, so the accounts of the previous row are removed
    // first. Otherwise they would be counted as "more accounts".
    registry.saveServices({});
    std::string expected = c.text;
    for (auto name : c.names) {
      if (expected.empty()) {
        name.clear();
        // Each grapheme is one byte for the e and two for the accent, so the name has 42 bytes and
        // the expected cut keeps 36. Counting bytes would stop after 4 graphemes and counting code
        // points after 6.
        for (int i = 0; i < 14; ++i) name += "e\xCC\x81";
        std::string cut;
        for (int i = 0; i < 12; ++i) cut += "e\xCC\x81";
        expected = "Indexing " + cut + "..." + kTail;
      }
      // With neither a start nor an end time the account still counts as pending.
      link(name, std::nullopt, std::nullopt);
    }
    AssistantModel model(services());
    model.indexingNotice();
    EXPECT_TRUE(model.showMissingAccountsMessage());
    EXPECT_FALSE(model.noConfiguredAccounts());
    EXPECT_EQ(model.missingAccountsMessage(), expected);
    // Pending accounts only bring up the notice. The query field is blocked only when no account
    // is linked at all.
    EXPECT_FALSE(model.inputDisabled());
  }
}

// An account is pending until it has an end time, whatever its start time says. Ada's start of
// 2000 lies after her end of 1000, yet she finished once, so only eve is named and no "more
// accounts" follows.
TEST_F(NoticeFixture, ARecrawlDoesNotCountAndFinishedAccountsShowNothing) {
  link("ada@mail.org", 2000, 1000);          // crawling again
  link("bob@mail.org", 1000, 2000);          // done
  link("eve@mail.org", 1000, std::nullopt);  // first crawl
  AssistantModel model(services());
  model.prepareOnAppear();
  EXPECT_EQ(model.missingAccountsMessage(), "Indexing eve@mail.org" + kTail);
  // The notice adds 70 to the bare height of 60.
  EXPECT_EQ(model.assistantShelfHeight(), 130);
  // Index 2 is eve, the third account linked. Once this crawl time is recorded nothing is pending,
  // and the model is read again after the window is activated.
  registry.recordServiceCrawlTime(registry.loadServices()[2].idText(), false, 3000, true);
  model.onWindowActivation(ControlActiveState::active);
  EXPECT_FALSE(model.showMissingAccountsMessage());
  EXPECT_EQ(model.assistantShelfHeight(), 60);
}

TEST_F(NoticeFixture, NoAccountInvitesDisablesTheQueryAndTheButtonsStartLinking) {
  AssistantModel model(services());
  model.prepareOnAppear();
  EXPECT_TRUE(model.showMissingAccountsMessage());
  EXPECT_TRUE(model.noConfiguredAccounts());
  EXPECT_TRUE(model.inputDisabled());
  EXPECT_EQ(model.assistantShelfHeight(), 130);
  auto windows = std::make_shared<QuillfernEventReceiver<std::string>>("invoke_window");
  hub.addObserver(windows, "invoke_window");

  model.quickAddAccount(4);
  ASSERT_EQ(additions.size(), 1u);
  EXPECT_EQ(additions[0], (std::pair<std::int64_t, std::vector<std::int64_t>>{4, {0, 1, 2}}));
  // Starting the sign-in must not open the account manager yet. That waits for the finished
  // callback.
  EXPECT_EQ(windows->changeCount(), 0);
  // The sign-in ends on some other thread, failed or not.
  std::thread([&] { finishes[0](); }).join();
  // The thread has been joined, so whatever the callback queued is already waiting. The window
  // request and the dismissal are checked only after this drain.
  drainMainQueue();
  EXPECT_EQ(windows->changeCount(), 1);
  EXPECT_EQ(windows->payload(), "account-manager-window");
  EXPECT_EQ(dismissed.size(), 1u);

  model.openAccountManager();  // "plus": no sign-in
  EXPECT_EQ(additions.size(), 1u);
  EXPECT_EQ(windows->changeCount(), 2);
}

TEST_F(NoticeFixture, TheInvitationShowsGoogleMicrosoftSlackAndPlus) {
  AssistantView view({services(), std::make_shared<test::RecordingOpener>(), {}});
  view.show();
  QApplication::processEvents();
  auto* notice = view.accountNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text()->text(), "Link your first account to search mail and documents");
  // An ASSERT, because the lines below index the list and would read past its end if a button were
  // absent.
  ASSERT_EQ(notice->quickButtons().size(), 3u);
  EXPECT_EQ(notice->quickButtons()[0]->toolTip(), "Google");
  EXPECT_EQ(notice->quickButtons()[1]->toolTip(), "Microsoft");
  EXPECT_EQ(notice->quickButtons()[2]->toolTip(), "Slack");
  EXPECT_FALSE(notice->quickButtons()[0]->icon().isNull());
  ASSERT_NE(notice->plusButton(), nullptr);
  EXPECT_FALSE(view.queryField()->isEnabled());
  EXPECT_FALSE(view.changelogButton()->isEnabled());
  EXPECT_EQ(view.height(), 130);
  // The second button, Microsoft, must start linking with service code 4.
  notice->quickButtons()[1]->click();
  ASSERT_EQ(additions.size(), 1u);
  EXPECT_EQ(additions[0].first, 4);
}

TEST_F(NoticeFixture, AServiceNotSetUpInThisBuildIsGreyedWithTheReasonAndStartsNothing) {
  auto s = services();
  // No text means that the service can be linked. A text disables its button and replaces the name
  // as the tooltip. The return type is spelled out because the two return statements have
  // different types.
  s.notSetUpText = [](std::int64_t code) -> std::optional<std::string> {
    if (code == 4) return std::nullopt;
    return code == 1 ? "Linking Google accounts is not set up in this build"
                     : "Linking Slack accounts is not set up in this build";
  };
  // The services are moved into the view, so notSetUpText has to be set before this line.
  AssistantView view({std::move(s), std::make_shared<test::RecordingOpener>(), {}});
  view.show();
  QApplication::processEvents();
  auto* notice = view.accountNotice();
  ASSERT_NE(notice, nullptr);
  ASSERT_EQ(notice->quickButtons().size(), 3u);
  const struct {
    const char* tip;
    bool enabled;
  } kButtons[] = {{"Linking Google accounts is not set up in this build", false},
                  {"Microsoft", true},
                  {"Linking Slack accounts is not set up in this build", false}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kButtons[i].tip);
    EXPECT_EQ(notice->quickButtons()[i]->toolTip(), kButtons[i].tip);
    EXPECT_EQ(notice->quickButtons()[i]->isEnabled(), kButtons[i].enabled);
    // All three buttons are clicked, but only the enabled middle one may add a sign-in, which
    // leaves the single entry with code 4 checked below.
    QTest::mouseClick(notice->quickButtons()[i], Qt::LeftButton);
  }
  // Goes past the disabled button to show that the model itself also refuses a service that is not
  // set up.
  view.model().quickAddAccount(3);  // called directly, too
  ASSERT_EQ(additions.size(), 1u) << "only the service that can be linked starts a sign-in";
  EXPECT_EQ(additions[0].first, 4);
  EXPECT_TRUE(notice->plusButton()->isEnabled());
}

}  // namespace
}  // namespace quillfern
