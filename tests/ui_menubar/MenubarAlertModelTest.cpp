// The alert line over the real alert table: what it shows, in which colour, where a click
// goes, and what opening and closing the popover do to the table.
#include <gtest/gtest.h>

#include "tests/ui_menubar/MenubarFixture.h"
#include "ui/menubar/MenubarAlertModel.h"

namespace quillfern {
namespace {

using test::makeAlert;
using Color = MenubarAlertModel::DisplayColor;

// Each test puts alerts into the fixture's real table, builds a line model on it and reads back
// text, colour and click target. Except where a late arrival is the subject, alerts are raised
// before the model is constructed. Showing and closing write back to the same table, so seenOf()
// and stored() tell what the model did there, while log_ holds the clicks that were routed.
class MenubarAlertModelTest : public test::MenubarFixture {
 protected:
  // Hands back the definition as it was added, so that its id can be looked up later with seenOf()
  // or stored().
  AlertDefinition raise(std::string origin, AlertType type, AlertUrgency urgency,
                        std::string text) {
    auto a = makeAlert(std::move(origin), type, urgency, std::move(text));
    alerts_->addAlert(a);
    return a;
  }
  // Opening the popover: the opening cue, then the line is shown.
  void open(MenubarAlertModel& line) {
    // Showing counts as seeing only while the popover is open, so the cue has to come before the
    // refresh that shows the first alert.
    line.menubarOpened();
    line.refreshAlerts();
  }
  // The text showing now comes first, then one entry for each tick, so the result holds ticks + 1
  // entries.
  std::vector<std::string> texts(MenubarAlertModel& line, int ticks) {
    std::vector<std::string> out{line.currentAlertText()};
    for (int i = 0; i < ticks; ++i) {
      line.showNextAlert();
      out.push_back(line.currentAlertText());
    }
    return out;
  }
};

TEST_F(MenubarAlertModelTest, NothingToReportReadsActiveAndIsInert) {
  MenubarAlertModel line(alertEnvironment());
  open(line);
  EXPECT_EQ(line.currentAlertText(), "Active");
  EXPECT_EQ(line.currentDisplayColor(), Color::label);
  // "Active" has no click target, so the handler is not called and the log stays empty.
  line.click();
  EXPECT_TRUE(log_.empty());
}

TEST_F(MenubarAlertModelTest, OneAlertStaysAndIsSeenOnlyOnOpening) {
  const auto a = raise("Google", AlertType::networkError, AlertUrgency::low, "Google is offline");
  MenubarAlertModel line(alertEnvironment());
  // Runs whatever is still queued, so that a showing caused by it would already be in the count
  // checked next.
  drainMainQueue();
  EXPECT_EQ(seenOf(a.id), 0);  // shown while closed: not seen
  open(line);
  // Three ticks with one alert give 1 + 3 = 4 equal entries. The count checked below is still 1
  // after them: coming round to the same alert again is not a new sighting.
  EXPECT_EQ(texts(line, 3), (std::vector<std::string>(4, "Google is offline")));
  EXPECT_EQ(seenOf(a.id), 1);
}

TEST_F(MenubarAlertModelTest, AlertsCycleInTheTablesOrderAndWrap) {
  raise("A", AlertType::readFailure, AlertUrgency::high, "high");
  raise("B", AlertType::readFailure, AlertUrgency::high, "also high");
  raise("C", AlertType::userActionNeeded, AlertUrgency::low, "act");
  MenubarAlertModel line(alertEnvironment());
  open(line);
  // The expected order is read from the model, because two of the alerts share urgency and type
  // and the test does not fix which comes first. Four ticks over three alerts visit 0, 1, 2, 0, 1,
  // hence the first two texts are appended again.
  std::vector<std::string> order;
  for (const auto& a : line.activeAlerts()) order.push_back(a.alertText);
  ASSERT_EQ(order.size(), 3u);
  order.push_back(order[0]);
  order.push_back(order[1]);
  EXPECT_EQ(texts(line, 4), order);
}

TEST_F(MenubarAlertModelTest, ColourByUrgencyAndTargetByTypeOrAlert) {
  // An alert's own target wins over the one its type implies: a permission error alone goes to
  // "account-manager-window", with a target of its own to "manage-user-window". A network error
  // has neither and stays inert.
  const struct {
    const char* name;
    AlertType type;
    AlertUrgency urgency;
    std::optional<std::string> clickTarget;
    Color color;
    std::string routed;  // "" : inert
  } kCases[] = {
      {"high", AlertType::networkError, AlertUrgency::high, {}, Color::red, ""},
      {"medium", AlertType::networkError, AlertUrgency::medium, {}, Color::orange, ""},
      {"low", AlertType::networkError, AlertUrgency::low, {}, Color::label, ""},
      {"informational", AlertType::wip, AlertUrgency::informational, {}, Color::label, ""},
      {"permission, no target",
       AlertType::permissionError,
       AlertUrgency::high,
       {},
       Color::red,
       "account-manager-window"},
      {"permission, own target", AlertType::permissionError, AlertUrgency::low,
       "manage-user-window", Color::label, "manage-user-window"},
      {"own target", AlertType::actionDone, AlertUrgency::low, "assistant-window", Color::label,
       "assistant-window"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // The case name is origin and text at once, so the clearAlerts() call at the end of the loop
    // can find exactly this alert.
    auto a = makeAlert(c.name, c.type, c.urgency, c.name);
    a.clickTarget = c.clickTarget;
    alerts_->addAlert(a);
    MenubarAlertModel line(alertEnvironment());
    open(line);
    EXPECT_EQ(line.currentAlertText(), c.name);
    EXPECT_EQ(line.currentDisplayColor(), c.color);
    line.click();
    EXPECT_EQ(log_, c.routed.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{"line " + c.routed});
    // Leaves the table empty for the next case, whose fresh model must show its own alert first.
    alerts_->clearAlerts(c.type, c.name);
  }
}

TEST_F(MenubarAlertModelTest, DownloadStatusWinsAndTheCycleResumesAfterIt) {
  raise("A", AlertType::readFailure, AlertUrgency::high, "one");
  raise("B", AlertType::readFailure, AlertUrgency::high, "two");
  raise("C", AlertType::readFailure, AlertUrgency::high, "three");
  MenubarAlertModel line(alertEnvironment());
  open(line);
  std::vector<std::string> order;
  for (const auto& a : line.activeAlerts()) order.push_back(a.alertText);
  line.showNextAlert();  // the second is shown
  downloadStatus_ = "Downloading on-device AI Llama 3.2 3B (1.9 GB) 12%";
  line.showNextAlert();
  EXPECT_EQ(line.currentAlertText(), downloadStatus_);
  EXPECT_EQ(line.currentDisplayColor(), Color::label);
  EXPECT_EQ(line.currentClickTarget(), "");
  line.showNextAlert();
  EXPECT_EQ(line.currentAlertText(), downloadStatus_);
  downloadStatus_ = "";
  // order[1] was showing when the download began. The two ticks spent on the status did not move
  // the cycle, so the next alert is order[2].
  line.showNextAlert();
  EXPECT_EQ(line.currentAlertText(), order[2]);
}

TEST_F(MenubarAlertModelTest, NewAlertWhileOpenShowsTheFirstOfTheNewList) {
  raise("A", AlertType::readFailure, AlertUrgency::low, "low one");
  raise("B", AlertType::readFailure, AlertUrgency::low, "low two");
  MenubarAlertModel line(alertEnvironment());
  open(line);
  line.showNextAlert();
  const auto urgent = raise("C", AlertType::permissionError, AlertUrgency::high, "sign in again");
  drainMainQueue();  // "alert_created" reaches the line through the main queue
  ASSERT_FALSE(line.activeAlerts().empty());
  // The line had moved on to the second low alert; the arrival sends it back to index 0, where the
  // high alert now stands.
  EXPECT_EQ(line.currentAlertText(), line.activeAlerts()[0].alertText);
  EXPECT_EQ(line.activeAlerts()[0].id, urgent.id);
  // Being put on the open line is enough to count as seen; no tick was needed.
  EXPECT_EQ(seenOf(urgent.id), 1);
}

TEST_F(MenubarAlertModelTest, ClosingDropsSeenAlertsButThoseThatNeedTheUser) {
  const auto failure = raise("A", AlertType::readFailure, AlertUrgency::high, "could not read");
  const auto action = raise("B", AlertType::userActionNeeded, AlertUrgency::high, "act");
  const auto unseen = raise("C", AlertType::readFailure, AlertUrgency::low, "later");
  MenubarAlertModel line(alertEnvironment());
  // Only the first two are shown while the popover is open.
  line.menubarOpened();
  line.refreshAlerts();
  const auto shown = line.activeAlerts();
  ASSERT_EQ(shown.size(), 3u);
  ASSERT_EQ(shown[2].id, unseen.id) << "the low alert comes last in the table's order";
  // Both high alerts lead the list, in whichever order, so the opening and this one tick show both
  // and leave the low one unseen.
  line.showNextAlert();
  line.menubarClosed();
  EXPECT_FALSE(line.isMenubarOpen());
  EXPECT_FALSE(stored(failure.id));
  EXPECT_TRUE(stored(action.id));
  EXPECT_TRUE(stored(unseen.id));
  // Of three alerts only the failure is gone: it was seen and asks nothing of the user.
  EXPECT_EQ(line.activeAlerts().size(), 2u);
  // Nothing is shown again while closed.
  line.showNextAlert();
  EXPECT_EQ(seenOf(unseen.id), 0);
}

}  // namespace
}  // namespace quillfern
