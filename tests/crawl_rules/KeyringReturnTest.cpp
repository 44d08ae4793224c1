// The keyring going away while the application runs, during a crawl of each kind of account:
// a real gnome-keyring on a session bus of the test's own, ended (SIGTERM, SIGKILL) or locked
// while an account's pass is under way, then started again or unlocked; or ended and started
// again between two passes, which no pass sees. While it is away the passes skip the account
// and one alert says that the keyring cannot be reached (never a sign-in alert, never an empty
// text); the first pass after its return crawls the account again, in the same process, and
// withdraws the alert.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include "core/EventPayloads.h"
#include "runtime/QuillfernObserver.h"
#include "tests/crawl_rules/ConnectorFixtures.h"
#include "tests/fixtures/KeyringDaemon.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {
namespace keyring_return_test {

// The first three leave the keyring away when the step ends, and the test brings it back later.
// The last brings it back within the step, so no alert is expected for it.
enum class Outage { terminated, killed, locked, restartedUnseen };

// Every alert posted and withdrawn, and a step taken when an account's pass begins (its
// progress alert), while that pass is under way.
class AlertWatch : public QuillfernObserver {
 public:
  explicit AlertWatch(std::string provider) : provider_(std::move(provider)) {}

  // Records the event under the lock, but only picks up the waiting step there and runs it after
  // the lock is released.
  void handleEvent(const std::string& name, const std::any& payload) override {
    std::function<void()> step;
    {
      std::lock_guard lock(mutex_);
      // The pointer form of any_cast gives null for another payload type, so one handler can serve
      // both events.
      if (const auto* alert = std::any_cast<AlertDefinition>(&payload)) {
        alerts_.push_back(*alert);
        // A pass is recognised by a progress alert whose origin is not the provider's own name; a
        // progress alert under that name is not counted.
        if (alert->type == AlertType::wip && alert->originService != provider_) {
          ++passesBegun_;
          // The exchange empties the stored step, so it runs for one pass only and later passes
          // find nothing to do.
          step = std::exchange(duringPass_, {});
        }
      } else if (const auto* clear = std::any_cast<AlertClear>(&payload)) {
        if (name == events::ClearAlerts::name) clears_.push_back(*clear);
      }
    }
    // The mutex is not recursive and the step may take long, so it runs unlocked: an alert that
    // arrives meanwhile can still be recorded. It runs in the thread that delivers the alert.
    if (step) step();
  }

  // Replaces a step that has not been taken yet. The step must stay valid until the next pass
  // begins, since it is called then and not here.
  void duringNextPass(std::function<void()> step) {
    std::lock_guard lock(mutex_);
    duringPass_ = std::move(step);
  }
  int passesBegun() const {
    std::lock_guard lock(mutex_);
    return passesBegun_;
  }
  // Returns a copy made under the lock, so a caller can walk through it while further alerts
  // arrive.
  std::vector<AlertDefinition> alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
  }
  std::vector<AlertClear> clears() const {
    std::lock_guard lock(mutex_);
    return clears_;
  }

 private:
  // Set once in the constructor and constant from then on. The members below the mutex change and
  // are touched only while it is held.
  const std::string provider_;
  mutable std::mutex mutex_;
  std::vector<AlertDefinition> alerts_;
  std::vector<AlertClear> clears_;
  int passesBegun_ = 0;
  std::function<void()> duringPass_;
};

std::string itemText(const std::string& n) {
  return "The heron waited by the copper sluice " + n + " until the tide turned.";
}

class GoogleConnector : public crawl_rules::GoogleMailAdapted<> {
 public:
  bool start() override {
    if (!GoogleMailAdapted::start()) return false;
    // One item is enough here: the test expects exactly one row in the connector's table after the
    // first pass.
    google.addMail(google::test::fakeMail("m1", "Heron", itemText("one")));
    return true;
  }
};

class MicrosoftConnector : public crawl_rules::OutlookMailAdapted<> {
 public:
  bool start() override {
    if (!OutlookMailAdapted::start()) return false;
    graph.messages = {{"m1", "Heron", itemText("one")}};
    return true;
  }
};

class TeamsConnector : public crawl_rules::TeamsAdapted<> {
 public:
  bool start() override {
    if (!TeamsAdapted::start()) return false;
    // From the outside in, the braces are a team, its one channel, and that channel's one message
    // with its id and text.
    graph.teams = {{"t-1", {{"19:a@thread.tacv2", {{"1700000000001", itemText("one")}}}}}};
    return true;
  }
};

class DropboxConnector : public crawl_rules::DropboxAdapted<> {
 public:
  bool start() override {
    if (!DropboxAdapted::start()) return false;
    dropbox.editFiles([](std::vector<dropbox::test::FakeFile>& files) {
      dropbox::test::FakeFile f;
      f.id = "id:one";
      f.name = "one.txt";
      f.pathLower = "/one.txt";
      f.rev = "rev-one";
      f.content = itemText("one");
      f.size = f.content.size();
      files.push_back(f);
    });
    return true;
  }
};

class BoxConnector : public crawl_rules::BoxAdapted<> {
 public:
  bool start() override {
    if (!BoxAdapted::start()) return false;
    box.folder("0", {box::test::fileItem("f1", "one.txt")});
    box.content("f1", itemText("one"));
    return true;
  }
};

class SlackConnector : public crawl_rules::SlackAdapted<> {
 public:
  bool start() override {
    if (!SlackAdapted::start()) return false;
    using slack::test::channelJson;
    slack.list("", quillfern::test::ScriptedReply(200, slack::test::listPage({channelJson("C1")},
                                                                             "")));
    slack.page("C1", "",
               quillfern::test::ScriptedReply(200, slack::test::historyPage({slack::test::message(
                                                       "1799000001.000100", itemText("one"))})));
    return true;
  }
};

// The order follows the names in caseName. There is no local connector here, as the test is about
// accounts, and any number above 4 gives Box.
std::unique_ptr<crawl_rules::Connector> connector(int n) {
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
    default:
      return std::make_unique<BoxConnector>();
  }
}

const char* outageName(Outage o) {
  switch (o) {
    case Outage::terminated:
      return "ended with SIGTERM";
    case Outage::killed:
      return "ended with SIGKILL";
    case Outage::locked:
      return "locked";
    case Outage::restartedUnseen:
      return "restarted between passes";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "";
}

// The parameter picks the connector only. The outages run one after another inside a single test,
// because the return must be noticed by the same process and provider.
class KeyringReturnTest : public ::testing::TestWithParam<int> {};

TEST_P(KeyringReturnTest, TheAccountIsCrawledAgainOnceTheKeyringIsBack) {
  // The shell command gives a nonzero status when either program is missing, and then the test is
  // skipped and not failed.
  if (std::system("command -v dbus-run-session >/dev/null && "
                  "command -v gnome-keyring-daemon >/dev/null") != 0)
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  // On false the body ends here, before any keyring is started. What follows stops and locks a
  // keyring, so it must have a bus of its own.
  if (!test::runsOnPrivateBus()) return;

  test::TempDir folder;
  // Declared after the folder it works in, so it is destroyed first. It is started before the
  // connector, whose account needs it.
  test::KeyringDaemon keyring(folder.path());
  ASSERT_TRUE(keyring.start());
  auto c = connector(GetParam());
  SCOPED_TRACE(c->name());
  ASSERT_TRUE(c->start());
  auto watch = std::make_shared<AlertWatch>(c->name());  // the provider's name
  // Both events are observed before the provider is made and the first pass runs, so the count of
  // passes starts from zero.
  c->events().addObserver(watch, std::string(events::NewAlert::name));
  c->events().addObserver(watch, std::string(events::ClearAlerts::name));
  c->make(c->startHandler(false));
  c->pass();
  // The later checks compare with this working state; without it, an account that was never
  // crawled would look like one that is skipped.
  ASSERT_EQ(watch->passesBegun(), 1) << "the account is crawled while the keyring answers";
  EXPECT_EQ(c->sqlStore().queryStrings("SELECT id FROM " + c->table()).size(), 1u);

  // The lists only grow, so their size before an outage works as a starting index: what lies from
  // there on belongs to that outage.
  const auto keyringAlerts = [&](std::size_t from) {
    std::vector<AlertDefinition> out;
    const auto all = watch->alerts();
    for (auto i = from; i < all.size(); ++i)
      if (all[i].originService == AlertRaiser::kKeyringOrigin) out.push_back(all[i]);
    return out;
  };
  const auto signInAlerts = [&](std::size_t from) {
    std::size_t n = 0;
    const auto all = watch->alerts();
    for (auto i = from; i < all.size(); ++i) n += all[i].type == AlertType::permissionError;
    return n;
  };
  const auto withdrawn = [&](std::size_t from) {
    std::size_t n = 0;
    const auto all = watch->clears();
    for (auto i = from; i < all.size(); ++i)
      n += all[i].originService == AlertRaiser::kKeyringOrigin &&
           all[i].type == AlertType::userActionNeeded;
    return n;
  };

  // Each round needs the keyring back from the round before, which is why the steps that restore
  // it are asserted. The passes begun stand at 1 before the first round and at 3, 5, 7 and 9 after
  // the four.
  for (const auto outage :
       {Outage::terminated, Outage::killed, Outage::locked, Outage::restartedUnseen}) {
    SCOPED_TRACE(outageName(outage));
    const auto alertsBefore = watch->alerts().size();
    const auto clearsBefore = watch->clears().size();
    const int passesBefore = watch->passesBegun();
    // Stays false both when the step never runs and when it fails, so the one assertion after the
    // pass catches either.
    bool stepped = false;
    watch->duringNextPass([&] {
      switch (outage) {
        case Outage::terminated:
          stepped = keyring.stop(SIGTERM);
          break;
        case Outage::killed:
          stepped = keyring.stop(SIGKILL);
          break;
        case Outage::locked:
          stepped = keyring.lock();
          break;
        case Outage::restartedUnseen:
          // The keyring is started again only if stopping it succeeded, and both must succeed for
          // the step to count.
          stepped = keyring.stop(SIGTERM) && keyring.start();
          break;
      }
    });
    c->pass();
    ASSERT_TRUE(stepped);
    // The pass had already begun when the keyring went away, so it is counted although it may not
    // get to its end.
    EXPECT_EQ(watch->passesBegun(), passesBefore + 1);

    if (outage != Outage::restartedUnseen) {
      // Away for several cycles: no pass of the account, one alert that says why.
      for (int cycle = 0; cycle < 3; ++cycle) c->pass();
      // The three further calls of pass() must begin no pass of the account, so the count stays
      // where the interrupted one left it.
      EXPECT_EQ(watch->passesBegun(), passesBefore + 1);
      const auto raised = keyringAlerts(alertsBefore);
      // An assertion that ends the test, because the first element is read next. The single alert
      // covers all four calls: the interrupted one and the three after it.
      ASSERT_EQ(raised.size(), 1u);
      EXPECT_EQ(raised[0].type, AlertType::userActionNeeded);
      EXPECT_EQ(raised[0].alertText, AlertRaiser::kKeyringAwayText);
      EXPECT_EQ(signInAlerts(alertsBefore), 0u);
      EXPECT_EQ(withdrawn(clearsBefore), 0u);
      // A locked keyring is still running and needs unlocking; an ended one has to be started
      // again.
      ASSERT_TRUE(outage == Outage::locked ? keyring.unlock() : keyring.start());
    }

    // The first cycle after its return crawls the account, in this same process.
    c->pass();
    // One for the pass during the outage and one for the first after the return: in the first
    // round 1 becomes 3.
    EXPECT_EQ(watch->passesBegun(), passesBefore + 2);
    // An unseen restart raised no alert, so there is none to withdraw. In the other rounds the one
    // alert is withdrawn once and not raised again.
    EXPECT_EQ(withdrawn(clearsBefore), outage == Outage::restartedUnseen ? 0u : 1u);
    EXPECT_EQ(keyringAlerts(alertsBefore).size(), outage == Outage::restartedUnseen ? 0u : 1u);
    EXPECT_EQ(signInAlerts(alertsBefore), 0u);
  }
  // Looks at every alert since the start, not just those of the last round.
  for (const auto& alert : watch->alerts()) EXPECT_FALSE(alert.alertText.empty());
  c->finish();
}

std::string caseName(const ::testing::TestParamInfo<int>& info) {
  const char* names[] = {"Google", "Dropbox", "Microsoft", "Slack", "Teams", "Box"};
  return names[info.param];
}

// The range gives 0 to 5, one for each account connector, and each case goes through all four
// outages.
INSTANTIATE_TEST_SUITE_P(EveryConnector, KeyringReturnTest, ::testing::Range(0, 6), caseName);

}  // namespace keyring_return_test
}  // namespace
}  // namespace quillfern
