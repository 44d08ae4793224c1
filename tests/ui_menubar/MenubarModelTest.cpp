// The popover's rows and its routing, over a real session and a hub of the test's own.
#include <gtest/gtest.h>

#include "tests/ui_menubar/MenubarFixture.h"
#include "ui/menubar/MenubarModel.h"

namespace quillfern {
namespace {

using Log = std::vector<std::string>;

// The tests build the rows, click them by index and compare the whole log, so an extra effect
// fails a test just as a missing one does. The index order used throughout is Assistant 0,
// accounts 1, login 2, Settings 3, About 4, Quit 5. What goes over the hub instead of the
// callbacks is read from the fixture's receivers, invoked_ and menuClicked_.
class MenubarModelTest : public test::MenubarFixture {
 protected:
  // Joins title and target into one string per row. With no address the title ends in a space,
  // which is why that case expects two spaces before the arrow.
  std::vector<std::string> titles(const MenubarModel& m) const {
    std::vector<std::string> out;
    for (const auto& row : m.menuItems()) out.push_back(row.title + " > " + row.clickTarget);
    return out;
  }
};

TEST_F(MenubarModelTest, RowsFollowTheSession) {
  const struct {
    const char* name;
    bool signedIn;
    bool keepAddress;
    std::string loginRow;
  } kCases[] = {
      {"signed out", false, true, "Login > manage-user-window"},
      {"signed in", true, true, "Logout ada@example.com > logout-user"},
      {"signed in, no address stored", true, false, "Logout  > logout-user"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // settings_ outlives the loop's sessions, so the address stored by the previous case is taken
    // out first.
    settings_.remove(UserManager::kEmailKey);
    session(c.signedIn);
    // Removed only after the session exists: it stays signed in and merely has no address to show.
    if (!c.keepAddress) settings_.remove(UserManager::kEmailKey);
    MenubarModel model(menuEnvironment());
    // Constructing the model builds no rows; they come with the first opening.
    EXPECT_TRUE(model.menuItems().empty());
    model.buildMenuItems();
    EXPECT_EQ(
        titles(model),
        (std::vector<std::string>{
            "Assistant > assistant-window", "Manage accounts > account-manager-window", c.loginRow,
            "Settings > settings-window", "About Quillfern > about-window", "Quit > quit"}));
    EXPECT_EQ(model.menubarOpenedCounter(), 1);
    // Each opening builds new rows.
    const Uuid first = model.menuItems()[0].id;
    model.buildMenuItems();
    EXPECT_NE(model.menuItems()[0].id, first);
    EXPECT_EQ(model.menubarOpenedCounter(), 2);
  }
}

TEST_F(MenubarModelTest, LoginAsksForTheSignInWindowWithNoPagePending) {
  MenubarModel model(menuEnvironment());
  model.buildMenuItems();
  // Gives the model a current window and a pending page, so that the checks below can tell a
  // cleared page from one that was not set, and an untouched window from an empty one.
  model.handleMenuClick("about-window");
  log_.clear();
  ASSERT_EQ(page_, "about-window");
  // The count is compared with this baseline rather than with a fixed number.
  const auto requests = invoked_->changeCount();

  // The sign-in window is asked for through the hub, so the log shows no activation, no opening
  // and no dismissal, and the remembered window stays "about-window".
  model.clickRow(2);
  // The page is cleared, not set: a pending "assistant-window" would close the sign-in view.
  EXPECT_EQ(log_, (Log{"track menubarClick manage-user-window", "page (none)"}));
  EXPECT_EQ(page_, std::nullopt);
  EXPECT_EQ(invoked_->changeCount(), requests + 1);  // as a std::string
  EXPECT_EQ(invoked_->payload(), "manage-user-window");
  EXPECT_EQ(model.currentOpenWindow(), "about-window");
}

TEST_F(MenubarModelTest, SignOutReplacesOnlyTheLoginRow) {
  server_.on("/v1/userLogout", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  session(true);
  std::vector<std::string> lines;
  auto environment = menuEnvironment();
  environment.diagnostic = [&lines](const std::string& line) { lines.push_back(line); };
  MenubarModel model(std::move(environment));
  model.buildMenuItems();
  // A copy, since the model changes its rows in place and the old ids are needed for comparison.
  const auto before = model.menuItems();
  ASSERT_EQ(before[2].title, "Logout ada@example.com");

  model.clickRow(2);
  // The click only starts the request; the row changes once the server's answer has come back
  // through the main queue.
  ASSERT_TRUE(drainMainQueueUntil([&] { return model.menuItems()[2].title == "Login"; }));
  const auto& after = model.menuItems();
  // The other five rows keep their ids, so they were left alone and not rebuilt with the same
  // texts.
  for (std::size_t i : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(after[i].id, before[i].id) << i;
  EXPECT_NE(after[2].id, before[2].id);
  EXPECT_EQ(after[2].clickTarget, "manage-user-window");
  EXPECT_EQ(server_.requests().back().path, "/v1/userLogout");
  // Waited for separately, as the diagnostic line need not be there yet when the row has changed.
  EXPECT_TRUE(drainMainQueueUntil([&] { return !lines.empty(); }));
  EXPECT_EQ(lines, (std::vector<std::string>{"Logout status true"}));
  EXPECT_EQ(log_, (Log{"track menubarClick logout-user"}));
}

TEST_F(MenubarModelTest, LoginChangeBeforeTheFirstShowingReplacesNothing) {
  settings_.setString(UserManager::kEmailKey, "ada@example.com");
  MenubarModel model(menuEnvironment());
  // With no rows built yet only the login text and target change; there is no row to replace.
  model.refreshLoginItem(true);
  EXPECT_TRUE(model.menuItems().empty());
  EXPECT_EQ(model.loginButtonText(), "Logout ada@example.com");
  EXPECT_EQ(model.loginButtonTarget(), "logout-user");
  // The address is still stored, yet the row built next reads "Login": the last change decides,
  // not the setting.
  model.refreshLoginItem(false);
  model.buildMenuItems();  // signed out: the fields as the last change left them
  EXPECT_EQ(model.menuItems()[2].title, "Login");
}

TEST_F(MenubarModelTest, QuitSendsTwoEventsThenQuits) {
  MenubarModel model(menuEnvironment());
  model.buildMenuItems();
  model.clickRow(5);
  // The second event has an empty text, hence the trailing space after userQuit. Termination comes
  // last, after both events have been handed over.
  EXPECT_EQ(log_, (Log{"track menubarClick quit", "track userQuit ", "terminate"}));
}

TEST_F(MenubarModelTest, RoutedClicksDismissWhatTheyOpenedBefore) {
  MenubarModel model(menuEnvironment());
  model.buildMenuItems();
  // The same row twice: the first click finds no window to dismiss, the second dismisses the one
  // opened by the first before opening it again.
  model.clickRow(4);
  model.clickRow(4);
  EXPECT_EQ(log_,
            (Log{"track menubarClick about-window", "page about-window", "activate",
                 "open about-window", "track menubarClick about-window", "dismiss about-window",
                 "page about-window", "activate", "open about-window"}));
  EXPECT_EQ(menuClicked_->changeCount(), 2);
  EXPECT_EQ(menuClicked_->payload(), "about-window");

  // The Assistant opens no scene (the shell shows its own window) but is remembered.
  log_.clear();
  model.clickRow(0);
  EXPECT_EQ(log_, (Log{"track menubarClick assistant-window", "dismiss about-window",
                       "page assistant-window", "activate"}));
  EXPECT_EQ(model.currentOpenWindow(), "assistant-window");

  // The Settings row opens its scene and touches nothing else.
  log_.clear();
  model.clickRow(3);
  EXPECT_EQ(log_, (Log{"track menubarClick settings-window", "open settings-window"}));
  // Still 3, two About clicks and one Assistant click: the Settings row posts no menu click.
  EXPECT_EQ(menuClicked_->changeCount(), 3);

  // An empty target is dropped before tracking, so the log keeps the two entries of the Settings
  // click.
  model.handleMenuClick("");
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(MenubarModelTest, ShortcutDismissesTheWindowItOpened) {
  MenubarModel model(menuEnvironment());
  model.buildMenuItems();
  model.clickRow(4);
  log_.clear();
  // Both payloads have the wrong type for this event and must be ignored, not thrown on.
  hub_.post("shortcut_fired", std::any(42));
  hub_.post("shortcut_fired", std::any("assistant-window"));  // a const char*, not a string
  drainMainQueue();
  EXPECT_TRUE(log_.empty());
  // With the right payload the remembered window is dismissed and forgotten, so the second firing
  // below finds nothing to dismiss and the log stays at one entry.
  postEvent<events::ShortcutFired>(hub_, "assistant-window");
  drainMainQueue();
  EXPECT_EQ(log_, (Log{"dismiss about-window"}));
  EXPECT_EQ(model.currentOpenWindow(), "");
  postEvent<events::ShortcutFired>(hub_, "assistant-window");
  drainMainQueue();
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(MenubarModelTest, ShortcutBesideTheAssistantRowOnly) {
  MenubarModel model(menuEnvironment());
  model.buildMenuItems();
  EXPECT_EQ(model.assistantShortcut(), "Super+Shift+K");
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(model.menuItems()[i].showsShortcut, i == 0);
  shortcut_ = "";  // none recorded; read again at the next opening
  // The model holds the text it read at the last opening, so the change does not show until the
  // rows are built again.
  EXPECT_EQ(model.assistantShortcut(), "Super+Shift+K");
  model.buildMenuItems();
  EXPECT_EQ(model.assistantShortcut(), "");
}

TEST_F(MenubarModelTest, TheLastRowCrossedStaysLit) {
  MenubarModel model(menuEnvironment());
  model.buildMenuItems();
  // Before any hovering the highlight holds an id that matches no row, so nothing is lit.
  const Uuid nothing = model.hoverItem();
  for (const auto& row : model.menuItems()) EXPECT_NE(row.id, nothing);
  model.setHoverItem(model.menuItems()[1].id);
  model.setHoverItem(model.menuItems()[2].id);
  model.setHoverItem(model.menuItems()[2].id);  // and out again
  EXPECT_EQ(model.hoverItem(), model.menuItems()[2].id);
  model.buildMenuItems();  // new rows: none matches the old highlight
  for (const auto& row : model.menuItems()) EXPECT_NE(row.id, model.hoverItem());
}

}  // namespace
}  // namespace quillfern
